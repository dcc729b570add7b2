// Sysop chat (F10).
#pragma once

void sysop_chat();
