/* ideal SLOTS SCHEDULE PROGRAM [ARGS...]
 *
 * The floor that any launcher of real processes meets on this machine: runs PROGRAM once in the
 * directory of every job of SCHEDULE, at most SLOTS at a time, a job only after the jobs it
 * needs, and a free slot always to the first ready job in the file's order. One thread, no
 * output captured (the children write to /dev/null), no logs, no events, no table: only spawn,
 * wait and the bookkeeping of which job is ready.
 *
 * SCHEDULE (bench/gen/gen.py writes it as schedule.txt) holds one job per line, in the order of
 * priority: its directory, then the line numbers (from 0) of the jobs it needs, which come
 * before it. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

struct job {
  char *dir;
  int waiting;       /* jobs it needs that have not ended */
  int *dependants;   /* jobs that need it */
  int ndependants;
  pid_t pid;
  int state;         /* 0 waiting, 1 running, 2 done */
};

static void die(const char *what) {
  perror(what);
  exit(2);
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fputs("usage: ideal SLOTS SCHEDULE PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  int slots = atoi(argv[1]);
  FILE *f = fopen(argv[2], "r");
  if (!f) die(argv[2]);
  struct job *jobs = NULL;
  int n = 0, cap = 0;
  char *line = NULL;
  size_t len = 0;
  while (getline(&line, &len, f) > 0) {
    if (n == cap) {
      cap = cap ? cap * 2 : 256;
      jobs = realloc(jobs, (size_t)cap * sizeof *jobs);
      if (!jobs) die("realloc");
    }
    struct job *j = &jobs[n];
    memset(j, 0, sizeof *j);
    char *save = NULL;
    char *tok = strtok_r(line, " \n", &save);
    if (!tok) continue;
    j->dir = strdup(tok);
    while ((tok = strtok_r(NULL, " \n", &save)) != NULL) {
      int d = atoi(tok);
      if (d < 0 || d >= n) {
        fprintf(stderr, "job %d needs %d, which is not before it\n", n, d);
        return 2;
      }
      struct job *dep = &jobs[d];
      dep->dependants = realloc(dep->dependants, (size_t)(dep->ndependants + 1) * sizeof(int));
      if (!dep->dependants) die("realloc");
      dep->dependants[dep->ndependants++] = n;
      j->waiting++;
    }
    n++;
  }
  fclose(f);

  posix_spawn_file_actions_t base;
  int running = 0, done = 0, next = 0; /* next: no job before it is still waiting to start */
  while (done < n) {
    for (int i = next; i < n && running < slots; i++) {
      if (jobs[i].state != 0 || jobs[i].waiting) continue;
      posix_spawn_file_actions_init(&base);
      posix_spawn_file_actions_addopen(&base, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&base, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&base, 1, 2);
      posix_spawn_file_actions_addchdir_np(&base, jobs[i].dir);
      int rc = posix_spawnp(&jobs[i].pid, argv[3], &base, NULL, argv + 3, environ);
      posix_spawn_file_actions_destroy(&base);
      if (rc != 0) {
        errno = rc;
        die(argv[3]);
      }
      jobs[i].state = 1;
      running++;
    }
    while (next < n && jobs[next].state != 0) next++;
    int status;
    pid_t pid = wait(&status);
    if (pid < 0) {
      if (errno == EINTR) continue;
      die("wait");
    }
    for (int i = 0; i < n; i++) {
      if (jobs[i].pid != pid || jobs[i].state != 1) continue;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "job %s failed\n", jobs[i].dir);
        return 1;
      }
      jobs[i].state = 2;
      running--;
      done++;
      for (int k = 0; k < jobs[i].ndependants; k++) jobs[jobs[i].dependants[k]].waiting--;
      break;
    }
  }
  return 0;
}
