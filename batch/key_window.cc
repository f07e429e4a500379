#include "batch/key_window.h"

#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <new>

#include "platform/quoted_key.h"

namespace batch {

namespace {

// Enough for a few long computations at once, while most cores go on with
// the keys' exchanges.
size_t AsideThreads() { return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 2, 8); }

}  // namespace

KeyWindow::KeyWindow(size_t jobs, WorkerNeeds needs, WorkerMaker make_worker, bool keep_going,
                     const StopRequest& stop, platform::Clock& clock, Limits limits)
    : make_worker_(std::move(make_worker)),
      stop_(stop),
      clock_(clock),
      jobs_(jobs),
      needs_{std::max<size_t>(needs.exchanges, 1), std::max<size_t>(needs.connections, 1)},
      plan_(jobs, keep_going, limits),
      // The workers' own stacks marked now; their side exchanges' (with
      // --overlap) as they are first taken.
      stacks_(needs_.exchanges * jobs, jobs),
      aside_(AsideThreads()),
      max_threads_(ThreadsFor(jobs)) {
  threads_.reserve(max_threads_);
  clock_.Watch(&clock_moved_);
}

size_t KeyWindow::ThreadsFor(size_t jobs) { return std::min(jobs, kMaxThreads); }

size_t KeyWindow::WorkersOn(size_t jobs, size_t index) {
  const size_t threads = ThreadsFor(jobs);
  return jobs / threads + (index < jobs % threads ? 1 : 0);
}

KeyWindow::~KeyWindow() {
  clock_.Unwatch(&clock_moved_);
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (platform::FiberLoop* loop : polling_) loop->Wake();
  }
  work_ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

std::optional<std::string> KeyWindow::Unable() const {
  const size_t wanted = needs_.exchanges * jobs_;
  if (stacks_.count() == wanted) return std::nullopt;
  constexpr size_t kMiB = size_t{1} << 20;
  std::string text = "--jobs " + std::to_string(jobs_) + " needs " +
                     std::to_string(platform::FiberStacks::BytesFor(wanted) / kMiB) +
                     " MiB of address space for its stacks";
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    return text + "; ulimit -v allows " + std::to_string(limit.rlim_cur / kMiB) + " MiB in all";
  }
  return text + ", which the system would not give";
}

bool KeyWindow::HasRoom() const {
  std::lock_guard lock(mutex_);
  return plan_.HasRoom();
}

void KeyWindow::Add(KeyRecord record) {
  bool start_thread = false;
  {
    std::lock_guard lock(mutex_);
    if (!plan_.Add(std::move(record))) return;
    if (!polling_.empty()) {
      polling_.back()->Wake();
      polling_.pop_back();
    } else if (idle_ > wakes_pending_) {
      ++wakes_pending_;
      work_ready_.notify_one();
    } else {
      start_thread = threads_.size() < max_threads_;
    }
  }
  if (!start_thread) return;
  try {
    // As many workers as jobs in all, so that no more connections than jobs
    // ever go to one endpoint.
    const size_t workers = WorkersOn(jobs_, threads_.size());
    threads_.emplace_back([this, workers] { Live(workers); });
  } catch (const std::system_error&) {
    // The system gives no more threads: the run goes on with those it has.
    if (threads_.empty()) throw;
    max_threads_ = threads_.size();
  }
}

std::optional<KeyRecord> KeyWindow::TakeFinishedFront() {
  std::lock_guard lock(mutex_);
  return plan_.TakeFinishedFront();
}

void KeyWindow::KeysEnded() {
  std::lock_guard lock(mutex_);
  plan_.KeysEnded();
  work_ready_.notify_all();
}

bool KeyWindow::Done() { return closing_ || plan_.NothingToStart(); }

void KeyWindow::StopStarting(bool abandon_waiting) {
  std::lock_guard lock(mutex_);
  plan_.StopStarting(abandon_waiting);
  changed_since_wait_ = true;
  changed_.notify_all();
}

size_t KeyWindow::InFlight() const {
  std::lock_guard lock(mutex_);
  return plan_.InFlight();
}

bool KeyWindow::Empty() const {
  std::lock_guard lock(mutex_);
  return plan_.Empty();
}

bool KeyWindow::OutOfMemory() const {
  std::lock_guard lock(mutex_);
  return out_of_memory_;
}

std::optional<uint64_t> KeyWindow::FrontLine() const {
  std::lock_guard lock(mutex_);
  return plan_.FrontLine();
}

void KeyWindow::WaitForChange(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // A key that finished since the last wait is a change not yet looked at.
  changed_.wait_for(lock, timeout, [this] { return changed_since_wait_; });
  changed_since_wait_ = false;
}

struct KeyWindow::Slot {
  Place* place = nullptr;  // the key handed over, until settled
  Progress progress;
  bool finished = false;  // Advance has returned for `place`
  bool started = false;   // its fiber is made
  bool closing = false;
  platform::FiberLoop::Fiber* fiber = nullptr;
};

void KeyWindow::Live(size_t workers) {
  platform::FiberLoop loop(stacks_, static_cast<long>(needs_.connections * workers));
  std::vector<Slot> slots(workers);
  std::unique_lock lock(mutex_);
  for (;;) {
    for (Slot& slot : slots) {
      if (slot.place == nullptr || !slot.finished) continue;
      Settle(*slot.place, slot.progress);
      slot.place = nullptr;
    }
    std::optional<Clock::time_point> look_again;
    const bool new_worker = !closing_ && HandOut(slots, loop, look_again);
    const auto busy = static_cast<size_t>(
        std::ranges::count_if(slots, [](const Slot& slot) { return slot.place != nullptr; }));
    if (busy == 0) {
      // Ended early, this thread's set-up and ending run beside the last
      // keys of the others.
      if (Done()) break;
      ++idle_;
      if (look_again) {
        work_ready_.wait_until(lock, WaitEnd(*look_again));
      } else {
        work_ready_.wait(lock);
      }
      --idle_;
      // Whichever wake this was, this thread looks for a key now.
      if (wakes_pending_ > 0) --wakes_pending_;
      continue;
    }
    // With a slot free, a key added meanwhile wakes the wait.
    const bool room = busy < slots.size() && !closing_;
    if (room) polling_.push_back(&loop);
    const auto until = look_again ? WaitEnd(*look_again)
                                  : platform::FiberLoop::Clock::now() + std::chrono::seconds(1);
    lock.unlock();
    // New workers' fibers start outside the lock.
    if (new_worker) StartWorkers(slots, loop);
    loop.RunOnce(until);
    lock.lock();
    if (room) std::erase(polling_, &loop);
  }
  lock.unlock();
  // The workers end in their own fibers, as they were made there.
  for (Slot& slot : slots) {
    if (!slot.started) continue;
    slot.closing = true;
    loop.Ready(slot.fiber);
  }
  while (loop.live() > 0) {
    loop.RunOnce(platform::FiberLoop::Clock::now() + std::chrono::seconds(1));
  }
}

bool KeyWindow::HandOut(std::vector<Slot>& slots, platform::FiberLoop& loop,
                        std::optional<Clock::time_point>& look_again) {
  bool new_worker = false;
  for (Slot& slot : slots) {
    if (slot.place != nullptr) continue;
    if (stop_.requested()) plan_.StopStarting(false);
    Place* place = plan_.Next(clock_.Now(), look_again);
    if (place == nullptr) break;
    slot.place = place;
    slot.finished = false;
    if (slot.started) {
      loop.Ready(slot.fiber);
    } else {
      new_worker = true;
    }
  }
  return new_worker;
}

void KeyWindow::StartWorkers(std::vector<Slot>& slots, platform::FiberLoop& loop) {
  for (Slot& slot : slots) {
    if (slot.place == nullptr || slot.started) continue;
    slot.started = loop.Spawn([this, &loop, &slot] {
      slot.fiber = loop.current();
      std::unique_ptr<KeyWorker> worker;
      while (!slot.closing) {
        if (slot.place != nullptr && !slot.finished) {
          slot.progress = Work(worker, loop, slot.place->record);
          slot.finished = true;
        }
        loop.Suspend();
      }
    });
    if (slot.started) continue;
    // The stacks were all had before the run started: this is a fault of
    // the engine's sizing, which the key tells rather than hides.
    Fail(slot.place->record, "no stack was left for its worker's fiber");
    slot.finished = true;
  }
}

void KeyWindow::Fail(KeyRecord& record, std::string_view text) {
  record.outcome = KeyOutcome{};
  record.outcome.name = kFailed;
  record.outcome.error = platform::QuoteKey(record.key) + ": " + std::string(text);
  record.outcome.error_names_key = true;
  record.holds_playlist = false;
}

Progress KeyWindow::Work(std::unique_ptr<KeyWorker>& worker, platform::FiberLoop& loop,
                         KeyRecord& record) {
  // Nothing may wait for other fibers inside a handler: the runtime keeps
  // the exceptions being handled per thread, not per fiber. The handlers
  // only take the text; the worker ends after them.
  bool out_of_memory = false;
  std::string failure;
  try {
    if (worker == nullptr) worker = make_worker_(loop, aside_);
    return worker->Advance(record);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  } catch (const std::exception& error) {
    try {
      failure = error.what();
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  } catch (...) {
    // Nothing of ours throws what is not an exception; left empty.
  }
  worker.reset();
  if (out_of_memory) {
    std::lock_guard lock(mutex_);
    out_of_memory_ = true;
    plan_.StopStarting(false);
    changed_since_wait_ = true;
    changed_.notify_all();
    return Abandon(record);
  }
  Fail(record, "its work failed: " + (failure.empty() ? "for no reason given" : failure));
  return Progress{};
}

void KeyWindow::Settle(Place& place, const Progress& progress) {
  if (!plan_.Settle(place, progress, clock_.Now())) {
    // Another worker may now start a key, and must know when this one is due.
    work_ready_.notify_all();
    return;
  }
  changed_since_wait_ = true;
  changed_.notify_all();
  work_ready_.notify_one();
}

std::chrono::steady_clock::time_point KeyWindow::WaitEnd(Clock::time_point when) {
  clock_.WillWaitUntil(when);
  // As long as the window's clock takes, if it flows as the steady one does.
  return std::chrono::steady_clock::now() + (when - clock_.Now());
}

void KeyWindow::TimeMoved() {
  {
    std::lock_guard lock(mutex_);
    for (platform::FiberLoop* loop : polling_) loop->Wake();
  }
  work_ready_.notify_all();
}

}  // namespace batch
