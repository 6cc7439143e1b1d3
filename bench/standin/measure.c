/* measure RESULT_FILE PROGRAM [ARGS...]
 *
 * Runs PROGRAM as its own child and writes "WALL_SECONDS MAXRSS_KB EXIT_CODE" to RESULT_FILE.
 * Standard streams are passed through unchanged.
 *
 * Why a launcher: on Linux a process's ru_maxrss survives exec, so a program forked from a large
 * parent (the Python driver) reports the parent's resident set as its own peak. This launcher is
 * small, so the program it forks starts from a small high-water mark. The rusage that wait4()
 * returns is that child's own peak folded (by maximum) with the peaks of the children that it
 * reaped itself; those report at most the size they had when they were forked from it. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    fputs("usage: measure RESULT_FILE PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      perror("wait4");
      return 2;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  double wall = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE *f = fopen(argv[1], "w");
  if (f == NULL) {
    perror(argv[1]);
    return 2;
  }
  fprintf(f, "%.6f %ld %d\n", wall, ru.ru_maxrss, code);
  return fclose(f) == 0 ? 0 : 2;
}
