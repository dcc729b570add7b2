// quorval-orders: the sysop's desk for the store's card orders. It lists, shows and
// exports the orders of every department (opening sealed ones with the secret key),
// files done ones away beside running doors, folds the nodes' side files in, reports
// counts and totals, and makes the key pair that seals them.
#include <signal.h>
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tools/orders/commands.h"

namespace {

// Turns the command line into one call of a command function and passes its result on as the exit
// status. main sets up signals and libsodium, then hands the arguments to run, which gathers
// options into one Options value and takes the first other word as the command. keygen and open
// get their file names directly; the other commands get the Options, with the remaining words
// sorted into order numbers and files. A usage mistake found here prints the reason and this text
// on stderr and returns kExitFailed before a command function is called.
constexpr const char* kUsage =
    "Usage: quorval-orders [-c QUORVAL.CNF] [-k SECRET_FILE] COMMAND [ORDER_FILE...]\n"
    "  list [--done]                       one row per order, oldest first\n"
    "  show [--done] NUMBER                the whole record of one order\n"
    "  export --format csv|json [--masked] [--done]\n"
    "                                      every order with its items\n"
    "  done NUMBER...                      file orders away into ccorder.done\n"
    "  merge                               fold the nodes' side files into ccorder.dat\n"
    "  report                              counts and totals per department and product\n"
    "  keygen PUBLIC_FILE SECRET_FILE      make the key pair for sealed orders\n"
    "  open SECRET_FILE [ORDER_FILE]       print an order file with its sealed lines opened\n"
    "Without ORDER_FILEs the store's configuration (-c, QUORVAL.CNF here by default)\n"
    "names every department's order files. Order numbers are as list prints them:\n"
    "D-K for ccorder.dat, D-nN-K for node N's side file. -k opens sealed records.\n"
    "Exit 0: all read and done; 1: a record not whole or not opened, or an order not\n"
    "filed; 2: nothing done.\n";

// Returns the exit status so that run can leave with it in one statement; stderr keeps the message
// out of output sent to a file or pipe.
int usage_error(const std::string& why) {
    std::fprintf(stderr, "quorval-orders: %s\n%s", why.c_str(), kUsage);
    return orders::kExitFailed;
}

// The option's value: "--opt=value" or the next argument.
bool take_value(const std::vector<std::string>& args, std::size_t& i, const std::string& name,
                std::string& value) {
    const std::string& a = args[i];
    // For the name "--format" and the argument "--format=csv" the first 9 characters are compared
    // with "--format=", and "csv" is left as the value.
    if (a.size() > name.size() && a.compare(0, name.size() + 1, name + "=") == 0) {
        value = a.substr(name.size() + 1);
        return true;
    }
    if (a != name) return false;
    if (i + 1 >= args.size()) return false;
    // Moving i here makes the caller's loop step over the value, which may itself begin with a
    // dash: "-k -x" takes "-x" as the file.
    value = args[++i];
    return true;
}

int run(const std::vector<std::string>& args) {
    orders::Options o;
    std::vector<std::string> positional;
    bool options_end = false;
    // Options may stand before or after the command. The loop counts by index because take_value
    // moves i past a value it has used.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" counts as a word and not as an option, and after "--" so does everything
        // else, which lets a file name begin with a dash.
        if (options_end || a.empty() || a[0] != '-' || a == "-") {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            options_end = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            // stdout is buffered, so a failed write may show only at the flush; help that could
            // not be written counts as a failure.
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : orders::kExitFailed;
        } else if (take_value(args, i, "-c", o.config) ||
                   take_value(args, i, "--config", o.config) || take_value(args, i, "-k", o.key) ||
                   take_value(args, i, "--key", o.key) ||
                   take_value(args, i, "--format", o.format)) {
        } else if (a == "--masked") {
            o.masked = true;
        } else if (a == "--done") {
            o.filed = true;
        } else {
            return usage_error("unknown option " + a);
        }
    }
    if (positional.empty()) return usage_error("no command given");
    o.command = positional[0];
    positional.erase(positional.begin());
    // keygen and open are settled before the words are sorted, so a file name that looks like an
    // order number still reaches them as a file.
    if (o.command == "keygen") {
        if (positional.size() != 2) return usage_error("keygen takes PUBLIC_FILE SECRET_FILE");
        return orders::run_keygen(positional[0], positional[1]);
    }
    if (o.command == "open") {
        if (positional.empty() || positional.size() > 2)
            return usage_error("open takes SECRET_FILE [ORDER_FILE]");
        return orders::run_open(positional[0], positional.size() == 2 ? positional[1] : "");
    }
    for (const std::string& p : positional) {
        if (orders::is_order_number(p))
            o.numbers.push_back(p);
        else
            o.files.push_back(p);
    }
    const bool takes_numbers = o.command == "show" || o.command == "done";
    // A number given to another command is refused instead of passed over: "list 1-3" would
    // otherwise print every order as if the number had been heeded.
    if (!takes_numbers && !o.numbers.empty())
        return usage_error(o.command + " takes no order number");
    if (o.command == "list") return orders::run_list(o);
    if (o.command == "show") return orders::run_show(o);
    if (o.command == "export") return orders::run_export(o);
    if (o.command == "done") return orders::run_done(o);
    if (o.command == "merge") return orders::run_merge(o);
    if (o.command == "report") return orders::run_report(o);
    return usage_error("unknown command " + o.command);
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit makes a write fail (and be reported) instead of ending the tool
    // half-way; a closed pipe likewise.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    // sodium_init returns 1 when the library is already running, so only a negative result is a
    // failure. It has to come before the first use of a key.
    if (sodium_init() < 0) {
        std::fputs("quorval-orders: libsodium cannot start\n", stderr);
        return orders::kExitFailed;
    }
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::bad_alloc&) {
        std::fputs("quorval-orders: out of memory\n", stderr);
        return orders::kExitFailed;
    }
}
