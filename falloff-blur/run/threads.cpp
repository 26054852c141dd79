// Threads started with a stack of a known size, and a pool that shares
// out the items of its tasks.
#include "run/threads.hpp"

#include <cerrno>
#include <cstring>

#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>

#include <vips/vips.h>

int usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count < 1 ? 1 : count;
}

int start_thread(pthread_t *thread, const char *name, void *(*run)(void *), void *argument,
                 size_t stack_bytes) {
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error != 0) return error;
    if (stack_bytes) error = pthread_attr_setstacksize(&attributes, stack_bytes);
    if (error == 0) error = pthread_create(thread, &attributes, run, argument);
    pthread_attr_destroy(&attributes);
    if (error == 0) pthread_setname_np(*thread, name); // as ps and gdb show it: only a help
    return error;
}

const char *thread_failure(int error) {
    if (error == EAGAIN) return "too little memory or too many processes (ulimit -v, ulimit -u)";
    return std::strerror(error);
}

void set_default_stack(size_t stack_bytes) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < stack_bytes && limit.rlim_cur >= size_t(PTHREAD_STACK_MIN))
        stack_bytes = size_t(limit.rlim_cur);
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) return;
    if (pthread_attr_setstacksize(&attributes, stack_bytes) == 0)
        pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
}

namespace {

// Takes items of t until none is left; with the pool's lock held on entry
// and on return.
void work_at(worker_pool *pool, worker_task *t, int worker, std::unique_lock<std::mutex> &hold) {
    hold.unlock();
    int finished = 0;
    for (int item; (item = t->next.fetch_add(1)) < t->items; finished++)
        t->work(t->context, item, worker);
    hold.lock();
    t->done += finished;
    if (--t->busy == 0 && t->done == t->items) pool->finished.notify_all();
}

// The first task a thread may still join, or null.
worker_task *open_task(worker_pool *pool) {
    for (worker_task *t = pool->first; t; t = t->later)
        if (t->joined < t->workers && t->next.load() < t->items) return t;
    return nullptr;
}

void *pool_thread(void *argument) {
    worker_pool *pool = static_cast<worker_pool *>(argument);
    std::unique_lock<std::mutex> hold(pool->lock);
    for (;;) {
        worker_task *t = nullptr;
        pool->given.wait(hold, [&] { return pool->quit || (t = open_task(pool)) != nullptr; });
        if (pool->quit) return nullptr;
        const int worker = t->joined++;
        t->busy++;
        work_at(pool, t, worker, hold);
    }
}

} // namespace

int start_pool(worker_pool *pool, int size) {
    pool->size = 0;
    pool->quit = false;
    if (size > 256) size = 256;
    for (int i = 0; i < size; i++) {
        const int error =
            start_thread(&pool->threads[i], "blur worker", pool_thread, pool, size_t(1) << 20);
        if (error != 0) {
            // Under a limit on processes: none of its own, so that those the
            // run cannot do without may still start.
            stop_pool(pool);
            return error;
        }
        pool->size++;
    }
    return 0;
}

void run_task(worker_pool *pool, int workers, void (*work)(void *, int, int), void *context,
              int items) {
    worker_task t;
    t.work = work;
    t.context = context;
    t.items = items;
    t.workers = workers < 1 ? 1 : workers;
    t.next = 0;
    t.joined = 1; // the caller, worker 0
    t.busy = 1;
    t.done = 0;
    t.later = nullptr;
    std::unique_lock<std::mutex> hold(pool->lock);
    worker_task **end = &pool->first;
    while (*end)
        end = &(*end)->later;
    *end = &t;
    if (t.workers > 1) pool->given.notify_all();
    work_at(pool, &t, 0, hold);
    // Every item taken: no thread joins it now. Once those at it are done,
    // it leaves the queue and this frame.
    pool->finished.wait(hold, [&] { return t.busy == 0 && t.done == t.items; });
    for (worker_task **at = &pool->first; *at; at = &(*at)->later)
        if (*at == &t) {
            *at = t.later;
            break;
        }
}

void stop_pool(worker_pool *pool) {
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->quit = true;
    }
    pool->given.notify_all();
    for (int i = 0; i < pool->size; i++)
        pthread_join(pool->threads[i], nullptr);
    pool->size = 0;
}

// OpenMP's parallel regions (the GIF writer's colour quantiser has them)
// run on the thread that reaches them, all of them: an OpenMP thread that
// cannot start ends the run with exit(3), where no failure can be
// reported, and the blur has threads of its own. libgomp's entries are
// called through the PLT, so the program's own come first.
extern "C" __attribute__((visibility("default"))) void
GOMP_parallel(void (*work)(void *), void *data, unsigned, unsigned flags) {
    using entry = void (*)(void (*)(void *), void *, unsigned, unsigned);
    static const entry openmp = reinterpret_cast<entry>(dlsym(RTLD_NEXT, "GOMP_parallel"));
    if (openmp) {
        openmp(work, data, 1, flags);
    } else {
        work(data);
    }
}

extern "C" __attribute__((visibility("default"))) int omp_get_max_threads() {
    return 1;
}

// libvips 8.14's idle workers leave after 15 s without work, freeing
// themselves, and the thread that hands out a task may have just taken
// that very worker off the idle list: it then signals a destroyed
// semaphore (a crash in g_mutex_lock under vips_semaphore_upn) or gives
// its task to no thread (a save that never ends). A run meets it where a
// sink starts 15 s after the one before ended: a GIF's colours counted,
// then written, for a large picture on a loaded machine. That wait is
// libvips' one call of vips_semaphore_down_timeout, through the PLT: here
// it has no timeout, so that a worker stays for the run.
extern "C" __attribute__((visibility("default"))) int
vips_semaphore_down_timeout(VipsSemaphore *semaphore, gint64) {
    return vips_semaphore_down(semaphore);
}
