// The tests run as root on the build machines, and root reads any file whatever its mode. So that
// "unreadable" files and folders are unreadable here too, the test program gives up the two
// capabilities that bypass file permissions before any test starts; every thread started later
// (the scan's enumerator and pool threads included) inherits that.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class NoDacOverride : public ::testing::Environment {
 public:
  void SetUp() override {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    (void)syscall(SYS_capset, &header, data);
  }
};

[[maybe_unused]] ::testing::Environment* const kNoDacOverride =
    ::testing::AddGlobalTestEnvironment(new NoDacOverride);

}  // namespace
