// Threads, each started the one checked way, and the pool of workers that
// every blur shares out its tiles to.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include <pthread.h>

// The cores this process may run on (its affinity, as taskset sets it).
int usable_cores();

// Starts a thread named name (at most 15 bytes) running run(argument), with
// a stack of stack_bytes (0: the default stack, see set_default_stack).
// Returns 0, or the error pthread_create gave: the caller notes it and goes
// no further, or does the thread's work itself.
int start_thread(pthread_t *thread, const char *name, void *(*run)(void *), void *argument,
                 size_t stack_bytes);

// What a failure to start a thread means: where it is EAGAIN, "too little
// memory or too many processes" (ulimit -v, ulimit -u) rather than
// "Resource temporarily unavailable".
const char *thread_failure(int error);

// Sets the stack every later thread gets by default, ours and the
// libraries': stack_bytes, or less where the stack limit (ulimit -s) is
// lower; so that a huge or unlimited stack limit does not make every
// thread reserve that much address space.
void set_default_stack(size_t stack_bytes);

// One task's items, shared out among the threads that join it.
struct worker_task {
    void (*work)(void *context, int item, int worker);
    void *context;
    int items;
    int workers;           // how many threads may work at it, the caller among them
    std::atomic<int> next; // the next item to take
    int joined;            // threads that have joined it, the caller among them
    int busy;              // threads still at it
    int done;              // items finished
    worker_task *later;    // the next task waiting in the pool
};

// Threads that take the items of the tasks given them. Any thread may give
// it a task; tasks from several threads share it, first come first served.
struct worker_pool {
    int size = 0;           // threads of the pool's own
    pthread_t threads[256]; //
    std::mutex lock;
    std::condition_variable given, finished;
    worker_task *first = nullptr; // tasks with items still to take
    bool quit = false;
};

// Starts size threads (at most 256). Returns 0, or the error of the one
// that would not start: then none are left, and a task is done by the
// thread that gives it alone.
int start_pool(worker_pool *pool, int size);

// Runs work(context, item, worker) for each item below items on at most
// `workers` threads, the caller among them, and returns once all are done.
// Each thread at the task gets a number of its own below workers, the
// caller 0, so that it may use memory of its own.
void run_task(worker_pool *pool, int workers, void (*work)(void *, int, int), void *context,
              int items);

// Ends the pool's threads.
void stop_pool(worker_pool *pool);
