#ifndef KORVEN_TESTS_SUPPORT_NO_PIDFD_H_
#define KORVEN_TESTS_SUPPORT_NO_PIDFD_H_

namespace korven::test {

// Makes pidfd_open fail with ENOSYS for this process and every process it starts from now on,
// as on a kernel that lacks it. For a child of a test (the filter cannot be removed). Returns
// false when the filter cannot be installed.
bool refuse_pidfd_open();

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_NO_PIDFD_H_
