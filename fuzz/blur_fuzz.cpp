// What falloff-blur's fuzz targets share.
#include "blur_fuzz.hpp"
#include "run/quote.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void fuzz_fault(const char *target, const char *what, const char *detail) {
    std::fprintf(stderr, "%s: %s\n--- detail ---\n%.4000s\n", target, what, detail);
    std::abort();
}

// The search for the ending NUL comes first, as the later tests read text up to it; an unended
// text is reported without being printed.
void judge_reason(const char *target, const char *text, size_t room) {
    if (!std::memchr(text, '\0', room)) fuzz_fault(target, "a reason not ended in its room", "");
    if (text[0] == '\0') fuzz_fault(target, "a walk failed without a reason", "");
    if (needs_quoting(text)) fuzz_fault(target, "a reason a terminal would act on", text);
}

namespace {

// One run of the walks: the verdict, the reason and the facts.
struct walk_result {
    bool facts_ok, check_ok;
    check_reason facts_why, check_why;
    source_facts facts;
};

walk_result run_walks(const byte_source &source, format_walk facts, format_walk check) {
    walk_result r;
    // same() compares the facts with memcmp, so bytes no walk sets, padding included, must start
    // out equal in both runs.
    std::memset(&r, 0, sizeof r);
    r.facts.compression = -1;
    // A format without a facts walk counts as passed, so its empty reason is never judged.
    r.facts_ok = !facts || facts(source, &r.facts, &r.facts_why);
    // Runs even after a failed facts walk, on whatever facts that one left.
    r.check_ok = check(source, &r.facts, &r.check_why);
    return r;
}

void judge_result(const char *target, const walk_result &r) {
    if (!r.facts_ok) judge_reason(target, r.facts_why.text, sizeof r.facts_why.text);
    if (!r.check_ok) judge_reason(target, r.check_why.text, sizeof r.check_why.text);
    const source_facts &f = r.facts;
    // 0 passes because it is what the memset leaves where no walk sets a quality.
    if (f.quality < 0 || f.quality > 100) fuzz_fault(target, "a JPEG quality beyond 0..100", "");
    if (f.compression < -1) fuzz_fault(target, "a compression below -1", "");
}

bool same(const walk_result &a, const walk_result &b) {
    // The verdicts are compared first, so a reason is compared only where both runs failed; the
    // facts must match even then.
    return a.facts_ok == b.facts_ok && a.check_ok == b.check_ok &&
           (a.facts_ok || std::strcmp(a.facts_why.text, b.facts_why.text) == 0) &&
           (a.check_ok || std::strcmp(a.check_why.text, b.check_why.text) == 0) &&
           std::memcmp(&a.facts, &b.facts, sizeof a.facts) == 0;
}

} // namespace

void walk_picture(const char *target, const unsigned char *data, size_t size, format_walk facts,
                  format_walk check, bool repeat) {
    const byte_source source = bytes_in_memory(data, size, "fuzz input");
    const walk_result first = run_walks(source, facts, check);
    judge_result(target, first);
    // Only the first result is judged, since an equal second one would pass the same tests.
    if (repeat && !same(first, run_walks(source, facts, check)))
        fuzz_fault(target, "a second walk of the same bytes said otherwise",
                   first.check_ok ? "" : first.check_why.text);
}
