#include "platform/fiber_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

// The sanitizers follow a switch of stacks only when told of it.
#if defined(__SANITIZE_ADDRESS__)
#define UNHOST_FIBER_ASAN 1
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
#define UNHOST_FIBER_TSAN 1
#include <sanitizer/tsan_interface.h>
#endif

// Saves the running context in `from` and goes on in `to`; goes on past
// here once something goes back to `from`. AddressSanitizer warns on
// standard error of every process that calls swapcontext, so there it is
// getcontext and setcontext. A macro, not a function: the switch must stay
// within its caller, where ThreadSanitizer sees it enter and leave in one
// fiber.
#ifdef UNHOST_FIBER_ASAN
#define UNHOST_SWITCH_CONTEXT(from, to) \
  do {                                  \
    volatile bool back = false;         \
    getcontext(&(from));                \
    if (!back) {                        \
      back = true;                      \
      setcontext(&(to));                \
    }                                   \
  } while (false)
#else
#define UNHOST_SWITCH_CONTEXT(from, to) swapcontext(&(from), &(to))
#endif

namespace platform {

namespace {

// A key's work is shallow (no recursion deeper than a few frames), but the
// sanitizers' frames are several times a plain build's. Only touched pages
// are ever backed.
#if defined(UNHOST_FIBER_ASAN) || defined(UNHOST_FIBER_TSAN)
constexpr size_t kStackBytes = size_t{4} << 20;
#else
constexpr size_t kStackBytes = size_t{1} << 20;
#endif

#if !defined(NDEBUG) || defined(UNHOST_FIBER_ASAN) || defined(UNHOST_FIBER_TSAN)
constexpr bool kCheckMoves = true;
#else
constexpr bool kCheckMoves = false;
#endif

// MADV_GUARD_INSTALL, which older headers do not name.
constexpr int kGuardInstall = 102;

size_t PageSize() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

FiberStacks::FiberStacks(size_t count, size_t marked_now)
    : count_(count), stride_(PageSize() + kStackBytes), mapped_(count * stride_) {
  if (count_ == 0) return;
  void* map = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) {
    count_ = 0;
    return;
  }
  base_ = static_cast<char*>(map);
  marked_now_ = std::min(marked_now, count_);
  for (size_t i = 0; i < marked_now_; ++i) {
    if (!Guard(i)) {
      count_ = marked_now_ = i;  // the stacks above hold no guard: none is handed out
      break;
    }
  }
}

FiberStacks::~FiberStacks() {
  if (base_ != nullptr) ::munmap(base_, mapped_);
}

bool FiberStacks::Guard(size_t index) {
  char* guard = base_ + index * stride_;
  const size_t page = PageSize();
  return ::madvise(guard, page, kGuardInstall) == 0 || ::mprotect(guard, page, PROT_NONE) == 0;
}

char* FiberStacks::Take() {
  const size_t index = taken_.fetch_add(1);
  if (index >= count_ || (index >= marked_now_ && !Guard(index))) return nullptr;
  return base_ + index * stride_ + (stride_ - kStackBytes);
}

size_t FiberStacks::size() { return kStackBytes; }

size_t FiberStacks::BytesFor(size_t count) { return count * (PageSize() + kStackBytes); }

struct FiberLoop::Fiber {
  FiberLoop* loop = nullptr;
  char* stack = nullptr;  // its bottom
  ucontext_t context{};
  std::function<void()> body;
  CURLcode result = CURLE_OK;
  Clock::time_point wake_at;
  State state = State::kNew;
  bool waiting_exchange = false;
#ifdef UNHOST_FIBER_ASAN
  void* fake_stack = nullptr;
#endif
#ifdef UNHOST_FIBER_TSAN
  void* tsan = __tsan_create_fiber(0);
  ~Fiber() { __tsan_destroy_fiber(tsan); }
#endif
};

struct FiberLoop::Home {
  ucontext_t context{};
#ifdef UNHOST_FIBER_ASAN
  void* fake_stack = nullptr;
  const void* bottom = nullptr;
  size_t size = 0;
#endif
#ifdef UNHOST_FIBER_TSAN
  void* tsan = __tsan_get_current_fiber();
#endif
};

const char* FiberLoop::Name(State state) {
  switch (state) {
    case State::kNew:
      return "new";
    case State::kRunning:
      return "running";
    case State::kReady:
      return "ready";
    case State::kSleeping:
      return "sleeping";
    case State::kWaiting:
      return "waiting";
    case State::kEnded:
      return "ended";
  }
  return "unknown";
}

namespace {

constexpr unsigned Bit(FiberLoop::State state) { return 1u << static_cast<unsigned>(state); }

// Where a fault of the loop's callers is told before the program ends.
[[noreturn]] void Fault(const char* what, const char* detail) {
  std::fprintf(stderr, "fiber loop: %s%s\n", what, detail);
  std::abort();
}

}  // namespace

FiberLoop::State FiberLoop::StateOf(const Fiber* fiber) { return fiber->state; }

bool FiberLoop::Move(Fiber& fiber, unsigned from, State to) {
  if ((from & Bit(fiber.state)) != 0) {
    fiber.state = to;
    return true;
  }
  if constexpr (kCheckMoves) {
    std::fprintf(stderr, "fiber loop: a fiber cannot go from %s to %s\n", Name(fiber.state),
                 Name(to));
    std::abort();
  }
  return false;
}

FiberLoop::Fiber& FiberLoop::Running(const char* call) {
  if (current_ == nullptr) Fault(call, " is called from outside the loop's fibers");
  return *current_;
}

namespace {

CURLM* NewMulti(long max_connections) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = curl_multi_init();
  if (multi != nullptr) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, max_connections);
  return multi;
}

}  // namespace

FiberLoop::FiberLoop(FiberStacks& stacks, long max_connections)
    : stacks_(&stacks), multi_(NewMulti(max_connections)), home_(std::make_unique<Home>()) {
  Watch();
}

FiberLoop::FiberLoop(size_t max_fibers, long max_connections)
    : own_stacks_(std::make_unique<FiberStacks>(max_fibers)),
      stacks_(own_stacks_.get()),
      multi_(NewMulti(max_connections)),
      home_(std::make_unique<Home>()) {
  Watch();
}

void FiberLoop::Watch() {
  if (multi_ == nullptr) return;
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_;
  if (epoll_ < 0 || wake_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) {
    if (epoll_ >= 0) ::close(epoll_);
    if (wake_ >= 0) ::close(wake_);
    epoll_ = wake_ = -1;
    return;
  }
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &FiberLoop::OnSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &FiberLoop::OnTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

FiberLoop::~FiberLoop() {
  fibers_.clear();
  // Before epoll: curl takes its sockets off it as it closes them.
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  if (epoll_ >= 0) ::close(epoll_);
  if (wake_ >= 0) ::close(wake_);
  curl_global_cleanup();
}

int FiberLoop::OnSocket(CURL*, curl_socket_t socket, int what, void* self, void* known) {
  auto& loop = *static_cast<FiberLoop*>(self);
  if (what == CURL_POLL_REMOVE) {
    ::epoll_ctl(loop.epoll_, EPOLL_CTL_DEL, socket, nullptr);
    return 0;
  }
  epoll_event event{};
  event.events =
      ((what & CURL_POLL_IN) != 0 ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) != 0 ? EPOLLOUT : 0u);
  event.data.fd = socket;
  if (known != nullptr) {
    ::epoll_ctl(loop.epoll_, EPOLL_CTL_MOD, socket, &event);
    return 0;
  }
  // A socket curl names for the first time; a number it closed and opened
  // again may still be there.
  if (::epoll_ctl(loop.epoll_, EPOLL_CTL_ADD, socket, &event) != 0 && errno == EEXIST) {
    ::epoll_ctl(loop.epoll_, EPOLL_CTL_MOD, socket, &event);
  }
  curl_multi_assign(loop.multi_, socket, self);
  return 0;
}

int FiberLoop::OnTimer(CURLM*, long timeout_ms, void* self) {
  auto& loop = *static_cast<FiberLoop*>(self);
  if (timeout_ms < 0) {
    loop.timer_.reset();
  } else {
    loop.timer_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
  }
  return 0;
}

bool FiberLoop::Spawn(std::function<void()> body) {
  Fiber* fiber = nullptr;
  if (!ended_.empty()) {
    fiber = ended_.back();
    ended_.pop_back();
  } else {
    char* stack = stacks_->Take();
    if (stack == nullptr) return false;
    auto made = std::make_unique<Fiber>();
    made->stack = stack;
    made->loop = this;
    fiber = fibers_.emplace_back(std::move(made)).get();
  }
  Move(*fiber, Bit(State::kNew) | Bit(State::kEnded), State::kNew);
  fiber->body = std::move(body);
  getcontext(&fiber->context);
  fiber->context.uc_stack.ss_sp = fiber->stack;
  fiber->context.uc_stack.ss_size = FiberStacks::size();
  fiber->context.uc_link = nullptr;
  // makecontext passes ints only: the fiber's address goes in two halves.
  const auto address = reinterpret_cast<uintptr_t>(fiber);
  makecontext(&fiber->context, reinterpret_cast<void (*)()>(&FiberLoop::Enter), 2,
              static_cast<unsigned int>(address >> 32), static_cast<unsigned int>(address));
  ++live_;
  ready_.push_back(fiber);
  return true;
}

void FiberLoop::Enter(unsigned int high, unsigned int low) {
  auto* fiber = reinterpret_cast<Fiber*>((static_cast<uintptr_t>(high) << 32) | low);
  FiberLoop& loop = *fiber->loop;
#ifdef UNHOST_FIBER_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &loop.home_->bottom, &loop.home_->size);
#endif
  try {
    fiber->body();
  } catch (...) {
    // As an exception that leaves a thread's function ends the program.
    std::terminate();
  }
  fiber->body = nullptr;
  loop.SwitchOut(State::kEnded);
}

void FiberLoop::SwitchTo(Fiber* fiber) {
  Move(*fiber, Bit(State::kNew) | Bit(State::kReady), State::kRunning);
  current_ = fiber;
#ifdef UNHOST_FIBER_ASAN
  __sanitizer_start_switch_fiber(&home_->fake_stack, fiber->stack, FiberStacks::size());
#endif
#ifdef UNHOST_FIBER_TSAN
  __tsan_switch_to_fiber(fiber->tsan, 0);
#endif
  UNHOST_SWITCH_CONTEXT(home_->context, fiber->context);
#ifdef UNHOST_FIBER_ASAN
  __sanitizer_finish_switch_fiber(home_->fake_stack, nullptr, nullptr);
#endif
  current_ = nullptr;
}

void FiberLoop::SwitchOut(State to) {
  Fiber* fiber = current_;
  Move(*fiber, Bit(State::kRunning), to);
  const bool ending = to == State::kEnded;
  if (ending) {
    --live_;
    ended_.push_back(fiber);
  }
#ifdef UNHOST_FIBER_ASAN
  // An ending fiber's fake frames go with it.
  __sanitizer_start_switch_fiber(ending ? nullptr : &fiber->fake_stack, home_->bottom, home_->size);
#endif
#ifdef UNHOST_FIBER_TSAN
  __tsan_switch_to_fiber(home_->tsan, 0);
#endif
  if (ending) {
    setcontext(&home_->context);  // never comes back: the stack is free
    return;
  }
  UNHOST_SWITCH_CONTEXT(fiber->context, home_->context);
#ifdef UNHOST_FIBER_ASAN
  __sanitizer_finish_switch_fiber(fiber->fake_stack, &home_->bottom, &home_->size);
#endif
}

void FiberLoop::Suspend() {
  Running("Suspend");
  SwitchOut(State::kWaiting);
}

void FiberLoop::Ready(Fiber* fiber) {
  // A fiber readied twice would run twice, perhaps after it ended.
  if (Move(*fiber, Bit(State::kWaiting), State::kReady)) ready_.push_back(fiber);
}

void FiberLoop::SleepUntil(Clock::time_point when) {
  Fiber& fiber = Running("SleepUntil");
  while (Clock::now() < when) {
    fiber.wake_at = when;
    sleeping_.push_back(&fiber);
    SwitchOut(State::kSleeping);
  }
}

CURLcode FiberLoop::Perform(CURL* easy) {
  Fiber* fiber = &Running("Perform");
  curl_easy_setopt(easy, CURLOPT_PRIVATE, fiber);
  const CURLMcode added = curl_multi_add_handle(multi_, easy);
  if (added != CURLM_OK) {
    // The words curl_easy_perform gives a failure of its multi.
    return added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
  }
  // curl starts it once every fiber that could go on has had its turn.
  fiber->waiting_exchange = true;
  while (fiber->waiting_exchange) Suspend();
  curl_multi_remove_handle(multi_, easy);
  return fiber->result;
}

void FiberLoop::Collect() {
  int left = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* owner = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
    auto* fiber = static_cast<Fiber*>(owner);
    fiber->result = message->data.result;
    fiber->waiting_exchange = false;
    // Readied meanwhile by another, it finds its exchange over when it runs.
    if (fiber->state == State::kWaiting) Ready(fiber);
  }
}

void FiberLoop::RunReady() {
  while (!ready_.empty()) {
    Fiber* fiber = ready_.front();
    ready_.pop_front();
    SwitchTo(fiber);
  }
}

void FiberLoop::ReadyFromAnyThread(Fiber* fiber) {
  // The wake within the lock: once the loop takes the fiber up, the fiber
  // may end and the loop with it.
  std::lock_guard lock(elsewhere_mutex_);
  readied_elsewhere_.push_back(fiber);
  Wake();
}

void FiberLoop::TakeReadiedElsewhere() {
  std::vector<Fiber*> readied;
  {
    std::lock_guard lock(elsewhere_mutex_);
    readied.swap(readied_elsewhere_);
  }
  for (Fiber* fiber : readied) Ready(fiber);
}

void FiberLoop::RunOnce(Clock::time_point until) {
  TakeReadiedElsewhere();
  if (!ready_.empty()) return RunReady();
  for (const Fiber* fiber : sleeping_) until = std::min(until, fiber->wake_at);
  Act(until);
  Collect();
  TakeReadiedElsewhere();
  const Clock::time_point now = Clock::now();
  std::erase_if(sleeping_, [&](Fiber* fiber) {
    if (fiber->wake_at > now) return false;
    if (Move(*fiber, Bit(State::kSleeping), State::kReady)) ready_.push_back(fiber);
    return true;
  });
  RunReady();
}

void FiberLoop::Act(Clock::time_point until) {
  int running = 0;
  if (epoll_ < 0) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    curl_multi_poll(multi_, nullptr, 0,
                    static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 1000)), nullptr);
    curl_multi_perform(multi_, &running);
    return;
  }
  if (timer_) until = std::min(until, *timer_);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  epoll_event events[64];
  const int ready = ::epoll_wait(epoll_, events, 64,
                                 static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 1000)));
  for (int i = 0; i < ready; ++i) {
    const int fd = events[i].data.fd;
    if (fd == wake_) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof count);
      continue;
    }
    const uint32_t seen = events[i].events;
    const int flags = ((seen & EPOLLIN) != 0 ? CURL_CSELECT_IN : 0) |
                      ((seen & EPOLLOUT) != 0 ? CURL_CSELECT_OUT : 0) |
                      ((seen & (EPOLLERR | EPOLLHUP)) != 0 ? CURL_CSELECT_ERR : 0);
    curl_multi_socket_action(multi_, fd, flags, &running);
  }
  if (timer_ && Clock::now() >= *timer_) {
    timer_.reset();  // curl sets the next, if any
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
  }
}

void FiberLoop::Wake() {
  if (wake_ < 0) {
    curl_multi_wakeup(multi_);
    return;
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

}  // namespace platform
