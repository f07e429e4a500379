#pragma once

namespace bench {

// The benchmarks' 50 MB strings: by default glibc maps an allocation that
// large anew every time, so each one also pays for faulting in 12,000 pages,
// which on a virtual machine can cost more than the work measured. `false`
// keeps such buffers in the heap to measure the work itself; `true` maps them
// afresh every time, as the tool does for a body this large.
void SetFreshPages(bool fresh);

}  // namespace bench
