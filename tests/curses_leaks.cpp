// What curses itself keeps allocated, for the sanitizer builds' leak check
// (only they look up this hook) in the tests that open curses screens:
// ncurses keeps what newterm allocated for a terminal description that it
// then refuses (libtinfo), and ncurses 6.6 keeps a block of its own after
// delscreen (libncursesw). A leak needs a frame of one of them to be left out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtinfo.so\nleak:libncursesw.so\n"; }
