// A few threads that share out the items of one task at a time, and the
// cores this process may run on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <pthread.h>

// The cores this process may run on (its affinity, as taskset sets it).
int usable_cores();

// Starts a thread running run(argument); fails, naming what, if it cannot.
pthread_t start_thread(void *(*run)(void *), void *argument, const char *what);

// A pool of threads; the thread that runs a task works at it too, as
// worker 0.
struct worker_pool {
    int size;                       // workers, the caller included
    pthread_t threads[256];         // workers 1 to size - 1
    void (*task)(void *, int, int); // task(context, item, worker)
    void *context;
    int items;
    std::atomic<int> next; // the next item to take
    int generation;        // counts the tasks given
    int busy;              // workers still at the current task
    bool quit;
    std::mutex lock;
    std::condition_variable given, done;
};

// Starts size - 1 threads (size at most 256); fails, naming what, if it cannot.
void start_pool(worker_pool *pool, int size, const char *what);

// Runs task(context, item, worker) for each item from 0 below items, and
// returns once all are done. Each worker has a number below pool->size.
void run_task(worker_pool *pool, void (*task)(void *, int, int), void *context, int items);

// Ends the pool's threads.
void stop_pool(worker_pool *pool);
