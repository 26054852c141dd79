// Threads that take the items of a task in turn.
#include "workers.hpp"
#include "report.hpp"

#include <cstring>

#include <sched.h>

// Shares a task's items among a fixed set of threads and the caller. run_task fills in the pool's
// one task under the lock, raises generation and wakes the threads; they and the caller take item
// numbers from the atomic next until none are left, and the caller then waits for busy to reach 0.
// As the pool holds a single task, only one thread at a time may call run_task.
int usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count < 1 ? 1 : count;
}

pthread_t start_thread(void *(*run)(void *), void *argument, const char *what) {
    pthread_t thread;
    const int error = pthread_create(&thread, nullptr, run, argument);
    if (error != 0) fail(what, "cannot start a thread: %s", std::strerror(error));
    return thread;
}

namespace {

void take_items(worker_pool *pool, int worker) {
    for (int item; (item = pool->next.fetch_add(1)) < pool->items;)
        pool->task(pool->context, item, worker);
}

struct worker_start {
    worker_pool *pool;
    int number;
};

void *work(void *argument) {
    const worker_start start = *static_cast<worker_start *>(argument);
    delete static_cast<worker_start *>(argument);
    worker_pool *pool = start.pool;
    // Compared with generation, so a thread that starts late still joins a task whose wake-up it
    // missed, and none joins the same task twice.
    int seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(pool->lock);
            pool->given.wait(hold, [&] { return pool->quit || pool->generation != seen; });
            if (pool->quit) return nullptr;
            seen = pool->generation;
        }
        take_items(pool, start.number);
        std::lock_guard<std::mutex> hold(pool->lock);
        if (--pool->busy == 0) pool->done.notify_all();
    }
}

} // namespace

void start_pool(worker_pool *pool, int size, const char *what) {
    pool->size = size < 1 ? 1 : size > 256 ? 256 : size;
    pool->generation = 0;
    pool->busy = 0;
    pool->quit = false;
    for (int i = 1; i < pool->size; i++)
        pool->threads[i - 1] = start_thread(work, new worker_start{pool, i}, what);
}

void run_task(worker_pool *pool, void (*task)(void *, int, int), void *context, int items) {
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->task = task;
        pool->context = context;
        pool->items = items;
        pool->next = 0;
        pool->busy = pool->size - 1;
        pool->generation++;
    }
    pool->given.notify_all();
    take_items(pool, 0);
    std::unique_lock<std::mutex> hold(pool->lock);
    // Waits for threads still inside an item, as they use context, which the caller may drop after
    // the return.
    pool->done.wait(hold, [&] { return pool->busy == 0; });
}

void stop_pool(worker_pool *pool) {
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->quit = true;
    }
    pool->given.notify_all();
    for (int i = 1; i < pool->size; i++)
        pthread_join(pool->threads[i - 1], nullptr);
    // With no threads left, a later run_task has busy at 0 and the caller does all the items.
    pool->size = 1;
}
