/* A terraform stand-in for timing runs: it starts in well under a millisecond, prints a few
 * lines like terraform's and exits 0. Two environment variables shape it:
 *   BENCH_TF_WORK_MS=N   sleep N milliseconds first (a fixed amount of work that does not use a
 *                        core, as terraform mostly waits on providers and APIs)
 *   BENCH_TF_LINES=N     print N extra "Refreshing state..." lines (output volume)
 * Arguments are ignored apart from the first, which names the action in the closing line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <errno.h>

static long env_long(const char *name) {
  const char *v = getenv(name);
  if (v == NULL || *v == '\0') return 0;
  char *end = NULL;
  long n = strtol(v, &end, 10);
  return (end != NULL && *end == '\0' && n > 0) ? n : 0;
}

int main(int argc, char **argv) {
  const char *action = argc > 1 ? argv[1] : "";
  long work_ms = env_long("BENCH_TF_WORK_MS");
  long lines = env_long("BENCH_TF_LINES");
  if (work_ms > 0) {
    struct timespec ts = {work_ms / 1000, (work_ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  static char buf[1 << 16];
  setvbuf(stdout, buf, _IOFBF, sizeof buf);
  for (long i = 0; i < lines; ++i)
    printf("terraform_data.example_%ld: Refreshing state... [id=4f1c2a7e-0000-4000-8000-%012ld]\n",
           i, i);
  if (strcmp(action, "plan") == 0) {
    fputs("\nNo changes. Your infrastructure matches the configuration.\n", stdout);
  } else if (strcmp(action, "apply") == 0) {
    fputs("\nApply complete! Resources: 0 added, 0 changed, 0 destroyed.\n", stdout);
  } else if (strcmp(action, "validate") == 0) {
    fputs("Success! The configuration is valid.\n", stdout);
  } else {
    fputs("Done.\n", stdout);
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
