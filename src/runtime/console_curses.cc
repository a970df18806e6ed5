// The curses console: the screen when standard input and output are
// terminals. Rows and columns count from 0 at the top left.
//
// The terminal is given back on every way out: the destructor (normal end,
// and an Abort, whose unwinding destroys the console in main), and a handler
// for the signals that end the process (Ctrl-C included, which cbreak mode
// still delivers as SIGINT) that restores the terminal and then lets the
// signal take its previous course. The handler may interrupt curses itself,
// so it calls no curses function: it writes control sequences prepared at
// start and puts back the terminal modes saved then, with async-signal-safe
// calls only.
#include <curses.h>
#include <signal.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/console.h"
#include "runtime/console_dialog.h"

namespace rt {
namespace {

constexpr int kEscape = 27;
constexpr int kEscapeDelayMs = 25;  // a lone Esc is not held back for long

// Signals that end the process by default, and the actions they had before.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                                  SIGSEGV, SIGBUS,  SIGFPE, SIGILL};
struct sigaction g_previous[NSIG];
volatile sig_atomic_t g_screen_active = 0;

// What the signal handler needs, prepared while the screen starts.
struct termios g_saved_modes;
bool g_have_saved_modes = false;
char g_restore[512];         // control sequences that leave the screen
size_t g_restore_length = 0;

// Appends a terminal capability (without padding parameters) to g_restore.
void add_restore(const char* capability) {
  const char* text = tigetstr(const_cast<char*>(capability));
  if (text == nullptr || text == reinterpret_cast<char*>(-1)) return;
  for (const char* p = text; *p != '\0' && g_restore_length < sizeof g_restore; ++p) {
    g_restore[g_restore_length++] = *p;
  }
}

// Run once the screen is up: the cursor to the last row, attributes off,
// the cursor shown, keypad and alternate screen left.
void prepare_restore() {
  g_restore_length = 0;
  const char* cup = tigetstr(const_cast<char*>("cup"));
  if (cup != nullptr && cup != reinterpret_cast<char*>(-1)) {
    const char* moved = tiparm(cup, LINES - 1, 0);
    for (const char* p = moved; p != nullptr && *p != '\0' && g_restore_length < sizeof g_restore; ++p) {
      g_restore[g_restore_length++] = *p;
    }
  }
  for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) add_restore(cap);
  if (g_restore_length < sizeof g_restore) g_restore[g_restore_length++] = '\n';
}

extern "C" void restore_on_signal(int sig, siginfo_t* info, void*) {
  if (g_screen_active) {
    g_screen_active = 0;
    const int saved_errno = errno;
    for (size_t done = 0; done < g_restore_length;) {
      const ssize_t n = ::write(STDOUT_FILENO, g_restore + done, g_restore_length - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    if (g_have_saved_modes) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
    errno = saved_errno;
  }
  sigaction(sig, &g_previous[sig], nullptr);
  // A fault comes back by itself when the handler returns, and then meets
  // the previous action with its own context (a sanitizer's report, say).
  // Any other signal is sent again.
  const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
  if (!fault || info == nullptr || info->si_code <= 0) ::raise(sig);
}

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_sigaction = restore_on_signal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int sig : kEndingSignals) sigaction(sig, &action, &g_previous[sig]);
}

void remove_signal_handlers() {
  for (int sig : kEndingSignals) sigaction(sig, &g_previous[sig], nullptr);
}

// Whether the terminal can place the cursor; a dumb terminal gets the plain
// console instead of a garbled screen.
bool terminal_can_address() {
  int status = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &status) != OK) return false;
  const char* cup = tigetstr(const_cast<char*>("cup"));
  const bool can = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  return can;
}

// getch, passing over window resizes.
int read_key() {
  int key;
  do key = getch();
  while (key == KEY_RESIZE);
  return key;
}

class CursesConsole final : public Console {
 public:
  explicit CursesConsole(SCREEN* screen) : screen_(screen) {}

  // Installs the handlers before the screen starts, so that curses keeps
  // out of SIGINT and SIGTERM and ours see the default action behind them.
  static std::unique_ptr<Console> open() {
    if (!terminal_can_address()) return nullptr;
    g_have_saved_modes = tcgetattr(STDIN_FILENO, &g_saved_modes) == 0;
    install_signal_handlers();
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
      remove_signal_handlers();
      return nullptr;
    }
    prepare_restore();
    g_screen_active = 1;
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    set_escdelay(kEscapeDelayMs);
    erase();
    move(0, 0);
    refresh();
    return std::make_unique<CursesConsole>(screen);
  }

  ~CursesConsole() override {
    if (g_screen_active) {
      g_screen_active = 0;
      endwin();
    }
    remove_signal_handlers();
    delscreen(screen_);
    // The screen with the report is gone now; say once more why the run
    // stopped.
    if (!aborted_.empty()) std::fprintf(stderr, "tagconv: aborted: %s\n", aborted_.c_str());
  }

  void clear() override {
    erase();
    move(0, 0);
    refresh();
  }

  void line(std::string_view text) override {
    new_line();
    put(text);
    refresh();
  }

  void wait_key(std::string_view prompt) override {
    new_line();
    put(prompt);
    refresh();
    read_key();
  }

  void write_at(int row, int col, std::string_view text) override {
    move(row, col);
    put(text);
    refresh();
  }

  // A printable key replaces the value, Backspace or Delete blanks it,
  // Enter ends the form and Esc ends it with the value it had at the start.
  bool read_field(int row, int col, std::string& value) override {
    const std::string start = value;
    std::string field = value.empty() ? std::string(" ") : value.substr(0, 1);
    for (;;) {
      draw_field(row, col, field, A_REVERSE);
      int key = read_key();
      if (key == ERR) return false;
      if (key == '\n' || key == '\r' || key == KEY_ENTER) break;
      if (key == kEscape) {
        field = start;
        break;
      }
      if (key == KEY_BACKSPACE || key == KEY_DC || key == 127 || key == 8) {
        field = " ";
      } else if (key >= 32 && key < 127) {
        field = std::string(1, static_cast<char>(key));
      }
    }
    value = field;
    draw_field(row, col, field.empty() ? std::string(" ") : field, A_NORMAL);
    return true;
  }

  // Drawn on the bottom rows over whatever the screen holds, which is put
  // back afterwards: the report text on two rows, the question on the last.
  Choice report(const Report& report) override {
    const int rows = std::min(3, LINES);
    const int top = LINES - rows;
    const int width = std::max(COLS, 1);
    int cursor_row, cursor_col;
    getyx(stdscr, cursor_row, cursor_col);
    std::vector<std::vector<chtype>> saved(rows, std::vector<chtype>(width + 1, 0));
    for (int r = 0; r < rows; ++r) mvinchnstr(top + r, 0, saved[r].data(), width);

    const std::string text = report_text(report);
    for (int r = 0; r < rows; ++r) {
      move(top + r, 0);
      clrtoeol();
    }
    if (rows > 1) {
      attron(A_BOLD);
      mvaddnstr(top, 0, text.c_str(), std::min<int>(text.size(), (rows - 1) * width - 1));
      attroff(A_BOLD);
    }
    Choice choice = abort_or_ignore([&](std::string_view question) {
      move(LINES - 1, 0);
      clrtoeol();
      mvaddnstr(LINES - 1, 0, question.data(), std::min<int>(question.size(), width - 2));
      addch(' ');
      refresh();
      int key = read_key();
      return key == ERR ? -1 : key;
    });

    for (int r = 0; r < rows; ++r) {
      move(top + r, 0);
      clrtoeol();
      mvaddchnstr(top + r, 0, saved[r].data(), width);  // neither wraps nor scrolls
    }
    move(cursor_row, cursor_col);
    refresh();
    if (choice == Choice::Abort) aborted_ = text;
    return choice;
  }

 private:
  // The line break of line output: the start of the next row, the screen
  // moving up one row when the cursor is on the last.
  static void new_line() {
    const int row = getcury(stdscr);
    if (row + 1 < LINES) {
      move(row + 1, 0);
    } else {
      scrollok(stdscr, TRUE);
      scroll(stdscr);
      scrollok(stdscr, FALSE);
      move(LINES - 1, 0);
    }
  }

  static void put(std::string_view text) { addnstr(text.data(), static_cast<int>(text.size())); }

  static void draw_field(int row, int col, const std::string& field, attr_t attr) {
    attron(attr);
    mvaddnstr(row, col, field.data(), 1);
    attroff(attr);
    move(row, col);
    refresh();
  }

  SCREEN* screen_;
  std::string aborted_;
};

}  // namespace

std::unique_ptr<Console> make_console() {
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    if (auto console = CursesConsole::open()) return console;
  }
  return make_plain_console();
}

}  // namespace rt
