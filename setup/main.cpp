// quorsetup: the store's configuration utility.
int main() { return 0; }
