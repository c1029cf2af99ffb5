// only-address-families FAMILY... -- PROGRAM [ARGUMENT...]: runs PROGRAM
// where socket() and socketpair() fail with EAFNOSUPPORT for every address
// family but the ones named (AF_INET, AF_INET6, AF_UNIX, AF_NETLINK), as a
// service manager's RestrictAddressFamilies= does, so that a test can run
// the daemon under the sandbox its unit gives it without a service manager.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::map<std::string, unsigned> names = {{"AF_INET", AF_INET},
                                                 {"AF_INET6", AF_INET6},
                                                 {"AF_UNIX", AF_UNIX},
                                                 {"AF_NETLINK", AF_NETLINK}};
  std::vector<unsigned> allowed;
  int next = 1;
  for (; next < argc && std::strcmp(argv[next], "--") != 0; ++next) {
    const auto found = names.find(argv[next]);
    if (found == names.end()) {
      std::fprintf(stderr, "only-address-families: unknown family %s\n", argv[next]);
      return 2;
    }
    allowed.push_back(found->second);
  }
  if (next + 1 >= argc) {
    std::fprintf(stderr, "usage: only-address-families FAMILY... -- PROGRAM [ARGUMENT...]\n");
    return 2;
  }

  // For socket() and socketpair(): allow the listed families, refuse the
  // rest; every other call is allowed. A call of another architecture's
  // table is allowed too: the daemon makes none.
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socketpair, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
  };
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    const auto to_allow = static_cast<unsigned char>(allowed.size() - i);
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, allowed[i], to_allow, 0));
  }
  program.push_back(
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));

  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
    std::perror("only-address-families: seccomp");
    return 2;
  }
  ::execv(argv[next + 1], argv + next + 1);
  std::perror("only-address-families: exec");
  return 2;
}
