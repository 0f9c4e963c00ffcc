/*
 * Records once which signals were set to be ignored, and answers later queries from that record.
 */
#include "platform/signals.h"

#include <signal.h>

namespace platform {
namespace {

const sigset_t& ignored_set() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction sa {};
      // sa_handler is checked only when SA_SIGINFO is clear, because that flag puts the handler in
      // sa_sigaction instead.
      if (::sigaction(sig, nullptr, &sa) == 0 && !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN) sigaddset(&s, sig);
    }
    return s;
  }();
  return set;
}

}  // namespace

void note_start_signals() { (void)ignored_set(); }

bool ignored_at_start(int signal) { return signal > 0 && signal < NSIG && sigismember(&ignored_set(), signal) == 1; }

}  // namespace platform
