/* A terraform stand-in for timing runs: it prints a few lines like terraform's and exits 0.
 * Two environment variables shape it:
 *   BENCH_TF_WORK_MS=N   sleep N milliseconds first (a fixed amount of work that does not use a
 *                        core, as terraform mostly waits on providers and APIs)
 *   BENCH_TF_LINES=N     print N extra "Refreshing state..." lines (output volume)
 * Arguments are ignored apart from the first, which names the action in the closing line.
 *
 * Start-up must cost next to nothing, or it would hide the overhead being measured. Even a static
 * C runtime takes about a millisecond to start on a paravirtualised VM (two dozen page faults),
 * so on x86-64 Linux, built with -DSTANDIN_NOLIBC -nostdlib -static, the program brings its own
 * entry point and system calls (three page faults, a quarter of a millisecond). Elsewhere it is
 * ordinary C. */

#ifdef STANDIN_NOLIBC
typedef unsigned long size_t;

static long sys3(long n, long a, long b, long c) {
  long r;
  __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return r;
}
enum { kSysWrite = 1, kSysNanosleep = 35, kSysExitGroup = 231, kEintr = 4 };
struct timespec {
  long tv_sec;
  long tv_nsec;
};

/* The compiler may emit calls to these for plain loops and copies. */
void *memset(void *d, int c, size_t n) {
  unsigned char *p = d;
  while (n--) *p++ = (unsigned char)c;
  return d;
}
void *memcpy(void *d, const void *s, size_t n) {
  unsigned char *p = d;
  const unsigned char *q = s;
  while (n--) *p++ = *q++;
  return d;
}

static char **environment;

static const char *getenv(const char *name) {
  for (char **e = environment; *e != 0; ++e) {
    const char *a = name, *b = *e;
    while (*a != '\0' && *a == *b) ++a, ++b;
    if (*a == '\0' && *b == '=') return b + 1;
  }
  return 0;
}

static int sleep_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  long r;
  while ((r = sys3(kSysNanosleep, (long)&ts, (long)&ts, 0)) == -kEintr) {
  }
  return r == 0 ? 0 : -1;
}

static int write_all(const char *p, size_t n) {
  while (n > 0) {
    long r = sys3(kSysWrite, 1, (long)p, (long)n);
    if (r == -kEintr) continue;
    if (r <= 0) return -1;
    p += r;
    n -= (size_t)r;
  }
  return 0;
}

#else
#include <errno.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static int sleep_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

static int write_all(const char *p, size_t n) {
  while (n > 0) {
    ssize_t r = write(1, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    p += r;
    n -= (size_t)r;
  }
  return 0;
}
#endif

static long env_long(const char *name) {
  const char *v = getenv(name);
  if (v == 0 || *v == '\0') return 0;
  long n = 0;
  for (; *v != '\0'; ++v) {
    if (*v < '0' || *v > '9' || n > 100000000L) return 0;
    n = n * 10 + (*v - '0');
  }
  return n;
}

static int equal(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

static char buf[1 << 16];
static size_t used;

static int flush(void) {
  int r = write_all(buf, used);
  used = 0;
  return r;
}

static int put(const char *s) {
  for (; *s != '\0'; ++s) {
    if (used == sizeof buf && flush() != 0) return -1;
    buf[used++] = *s;
  }
  return 0;
}

static int put_number(long n, int width) {
  char digits[24];
  int k = 0;
  do {
    digits[k++] = (char)('0' + n % 10);
    n /= 10;
  } while (n > 0 && k < 23);
  while (k < width && k < 23) digits[k++] = '0';
  char out[24];
  for (int i = 0; i < k; ++i) out[i] = digits[k - 1 - i];
  out[k] = '\0';
  return put(out);
}

static int run(int argc, char **argv) {
  const char *action = argc > 1 ? argv[1] : "";
  long work_ms = env_long("BENCH_TF_WORK_MS");
  long lines = env_long("BENCH_TF_LINES");
  if (work_ms > 0 && sleep_ms(work_ms) != 0) return 1;
  int err = 0;
  for (long i = 0; i < lines && err == 0; ++i) {
    err |= put("terraform_data.example_");
    err |= put_number(i, 0);
    err |= put(": Refreshing state... [id=4f1c2a7e-0000-4000-8000-");
    err |= put_number(i, 12);
    err |= put("]\n");
  }
  if (equal(action, "plan")) {
    err |= put("\nNo changes. Your infrastructure matches the configuration.\n");
  } else if (equal(action, "apply")) {
    err |= put("\nApply complete! Resources: 0 added, 0 changed, 0 destroyed.\n");
  } else if (equal(action, "validate")) {
    err |= put("Success! The configuration is valid.\n");
  } else {
    err |= put("Done.\n");
  }
  err |= flush();
  return err == 0 ? 0 : 1;
}

#ifdef STANDIN_NOLIBC
__attribute__((used, noreturn)) void standin_start(long *sp) {
  int argc = (int)sp[0];
  char **argv = (char **)(sp + 1);
  environment = argv + argc + 1;
  sys3(kSysExitGroup, run(argc, argv), 0, 0);
  for (;;) {
  }
}
/* The kernel starts the program with argc, argv and the environment on the stack. */
__asm__(".text\n.global _start\n_start:\n  xor %rbp, %rbp\n  mov %rsp, %rdi\n"
        "  and $-16, %rsp\n  call standin_start\n  hlt\n");
#else
int main(int argc, char **argv) { return run(argc, argv); }
#endif
