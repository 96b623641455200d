/*
 * Keeps the counters of finished benchmarks and prints one line per goal with the measured value
 * and whether it was reached. record() stores into a single process-wide map, which figures()
 * exposes; printGoals() works on the map it is handed and finds values through figure(), by the
 * beginning of a name, a fragment of it and a counter. A lookup without a result gives -1, which
 * printGoals() uses to leave out comparisons whose benchmarks did not run. The names spelled here
 * must therefore match the registered benchmarks and their counters.
 */
#include "Goals.h"

#include <cstdio>

namespace zel::bench {

namespace {

// Created on first use, so it does not depend on the initialization order of other source files.
// Access is not locked, so record() must not run at the same time as another use.
Figures& store()
{
    static Figures figures;
    return figures;
}

/// Whether `name` contains `fragment`, or ends with it when the fragment
/// ends in '$' ("threads:1$" is not "threads:16").
bool matches(const std::string& name, const std::string& fragment)
{
    // An empty fragment takes this way too and matches any name.
    if (fragment.empty() || fragment.back() != '$')
        return name.find(fragment) != std::string::npos;
    const std::string tail = fragment.substr(0, fragment.size() - 1);
    // The size is tested first because the subtraction would wrap for a shorter name. For the tail
    // "threads:1", the last nine characters of "threads:16" are "hreads:16", so they differ.
    return name.size() >= tail.size()
           && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

/// A counter of the benchmark whose name begins with `base` and contains
/// `fragment` ("BM_Download_Mivex", "/64/"); negative when none ran.
double figure(const Figures& all, const std::string& base, const std::string& fragment,
              const std::string& counter)
{
    // The first fitting name decides, even if it lacks the counter. One benchmark's name should
    // therefore not be the beginning of another's that also contains the fragment.
    for (const auto& [name, counters] : all) {
        if (name.compare(0, base.size(), base) != 0 || !matches(name, fragment))
            continue;
        auto value = counters.find(counter);
        return value == counters.end() ? -1 : value->second;
    }
    return -1;
}

// The caller decides whether the goal is met; this only prints it. The widths are minimums, so a
// long text pushes the columns to the right and is not cut.
void line(const char* name, const std::string& measured, const char* goal, bool met)
{
    std::printf("GOAL %-40s %-52s goal: %-32s %s\n", name, measured.c_str(), goal,
                met ? "met" : "NOT MET");
}

// The pattern may use up to four conversions, all for double, such as %.2f; an integer conversion
// would misread its argument. Values the pattern does not use are ignored, and a text beyond 159
// characters is cut.
std::string format(const char* pattern, double a, double b = 0, double c = 0, double d = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c, d);
    return text;
}

} // namespace

const Figures& figures()
{
    return store();
}

void record(const std::string& benchmark, const std::map<std::string, double>& counters)
{
    // Assignment replaces earlier figures of the same name, so after several runs the last one
    // counts.
    store()[benchmark] = counters;
}

void printGoals(const Figures& all)
{
    std::printf("\n");
    // Small calls against the limit at the same number of threads; the
    // pool holds 4 contexts and grows by one for every lease beyond them.
    for (int threads : {1, 2, 4, 8, 16}) {
        const std::string suffix = "threads:" + std::to_string(threads) + "$";
        const double mivex = figure(all, "BM_SmallCall_Mivex", suffix, "items_per_second");
        const double limit = figure(all, "BM_SmallCall_Limit", suffix, "items_per_second");
        // Catches both the -1 of a missing benchmark and a zero rate, so the divisions below have
        // a positive divisor.
        if (mivex <= 0 || limit <= 0)
            continue;
        // With 2 and 4 threads the goal is 0, so the line is shown as reported and any positive
        // ratio passes. At 33,000 against 50,000 calls per second the ratio is 0.66, which meets
        // the 0.6 asked of one thread.
        const double goal = threads == 1 ? 0.6 : threads == 8 ? 0.55 : threads == 16 ? 0.4 : 0;
        const std::string name =
            "small calls, " + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        const std::string goalText =
            goal > 0 ? format(">= %.2f of the limit", goal) : std::string("(reported)");
        line(name.c_str(),
             format("%.2f of the limit (%.0f vs %.0f calls/s)", mivex / limit, mivex, limit),
             goalText.c_str(), mivex / limit >= goal);
    }
    {
        const double mivex = figure(all, "BM_Listing_Mivex", "/", "items_per_second");
        const double limit = figure(all, "BM_Listing_Limit", "/", "items_per_second");
        // The rates count entries, and one call returns a million of them, so 1e6 divided by the
        // rate is the time of a call: 2,000,000 entries per second are 0.50 s. The 1e6 has to
        // follow kListingEntries.
        if (mivex > 0 && limit > 0)
            line("listing 1,000,000 entries",
                 format("%.2f of the limit (%.2f vs %.2f s)", mivex / limit, 1e6 / mivex,
                        1e6 / limit),
                 ">= 0.60 of the limit (pugixml)", mivex / limit >= 0.6);
    }
    {
        // Measured against a fixed speed, not a ratio, so this goal depends on the machine. A GB
        // is 1e9 bytes here.
        const double decoder = figure(all, "BM_Base64_Decode", "/", "bytes_per_second");
        if (decoder > 0)
            line("base64 decoder, in memory", format("%.2f GB/s of decoded bytes", decoder / 1e9),
                 ">= 1.5 GB/s (four-table kind)", decoder >= 1.5e9);
        // There is no goal for the encoder, so the line is passed as met.
        const double encoder = figure(all, "BM_Base64_Encode", "/", "bytes_per_second");
        if (encoder > 0)
            line("base64 encoder, in memory", format("%.2f GB/s of bytes encoded", encoder / 1e9),
                 "(reported)", true);
    }
    // These sizes must be among the arguments registered for the download benchmarks. The slashes
    // on both sides make the number match as a whole.
    for (int size : {64, 256}) {
        const std::string arg = "/" + std::to_string(size) + "/";
        const double mivex = figure(all, "BM_Download_Mivex", arg, "bytes_per_second");
        const double limit = figure(all, "BM_Download_Limit", arg, "bytes_per_second");
        const double peak = figure(all, "BM_Download_Mivex", arg, "peak_x_payload");
        if (mivex <= 0 || limit <= 0)
            continue;
        const std::string speed = "download " + std::to_string(size) + " MiB, speed";
        // The larger download has the lower speed goal, 0.6 instead of 0.7; the text and the
        // number compared are chosen separately and must agree.
        line(speed.c_str(),
             format("%.2f of the limit (%.0f vs %.0f MB/s)", mivex / limit, mivex / 1e6,
                    limit / 1e6),
             size == 64 ? ">= 0.70 of the limit" : ">= 0.60 of the limit",
             mivex / limit >= (size == 64 ? 0.7 : 0.6));
        const std::string memory = "download " + std::to_string(size) + " MiB, peak memory";
        line(memory.c_str(),
             format("%.2f x payload (limit %.2f x)", peak,
                    figure(all, "BM_Download_Limit", arg, "peak_x_payload")),
             "<= 2.2 x payload", peak <= 2.2);
    }
    {
        // The 5 in the text below repeats the count that BM_RepeatedDownload_Mivex puts on its
        // command line, so the two must change together.
        const double peak = figure(all, "BM_RepeatedDownload_Mivex", "/64/", "peak_x_payload");
        if (peak > 0)
            line("repeated downloads 64 MiB, peak",
                 format("%.2f x payload, 5 into one ByteArray (limit 1.00 x)", peak),
                 "<= 1.3 x payload", peak <= 1.3);
    }
    {
        const double mivex = figure(all, "BM_Upload_Mivex", "/64/", "bytes_per_second");
        const double limit = figure(all, "BM_Upload_Limit", "/64/", "bytes_per_second");
        const double peak = figure(all, "BM_Upload_Mivex", "/64/", "peak_x_payload");
        if (mivex > 0 && limit > 0) {
            // A ratio of payload rates: both benchmarks count model bytes, so 350 MB/s against 500
            // MB/s gives 0.70.
            line("upload 64 MiB, speed",
                 format("%.2f of the limit (%.0f vs %.0f MB/s)", mivex / limit, mivex / 1e6,
                        limit / 1e6),
                 ">= 0.70 of the limit", mivex / limit >= 0.7);
            // The copy that Mivex hands to the device shares the caller's
            // bytes; the runtime's send buffer is small.
            line("upload 64 MiB, peak memory",
                 format("%.2f x payload beyond the caller's array", peak), "<= 1.1 x", peak <= 1.1);
        }
    }
    for (const char* transport : {"Http", "Tls"}) {
        const std::string name = std::string("BM_UpdateCheck_") + transport;
        // A negative time means that no benchmark for this transport ran, and its line is left
        // out.
        const double seconds = figure(all, name, "/", "real_seconds_per_iteration");
        if (seconds < 0)
            continue;
        const bool tls = transport[0] == 'T';
        const std::string label = std::string("update check over ") + (tls ? "TLS" : "HTTP");
        std::string measured = format("%.0f ms, %.1f TCP connections, %.1f round trips",
                                      seconds * 1000, figure(all, name, "/", "tcp_connections"),
                                      figure(all, name, "/", "round_trips"));
        // Plain HTTP is judged by time alone; TLS is judged by its handshakes, whatever the time.
        if (!tls) {
            line(label.c_str(), measured, "<= 20 ms per check", seconds <= 0.020);
            continue;
        }
        // Resumed handshakes are included in the total, so the difference is the number of full
        // ones: 3.0 with 2.0 resumed leaves 1.0, which still meets the goal.
        const double handshakes = figure(all, name, "/", "tls_handshakes");
        const double resumed = figure(all, name, "/", "tls_resumed");
        measured += format(", %.1f handshakes (%.1f resumed)", handshakes, resumed);
        line(label.c_str(), measured, "1 full handshake, the rest resumed",
             handshakes - resumed <= 1.0);
    }
    // mivexd: each ratio is the median of the rounds, with their spread.
    struct MivexdGoal
    {
        const char* name;
        // Names the median; the same name with "_min" or "_max" added gives the spread, so
        // "scaling16" is read along with "scaling16_min" and "scaling16_max".
        const char* counter;
        const char* what;
        const char* goal;
        // The bound that is compared, while goal is just its text, so both must be kept in step. A
        // bound of 0 belongs to a line that is only reported.
        double least;
    };
    for (const MivexdGoal& g : {
             MivexdGoal{"mivexd small calls, 1 client", "small1_ratio",
                        "of a minimal server sending the same reply",
                        ">= 0.40 of the minimal server", 0.4},
             MivexdGoal{"mivexd small calls, 16 clients", "small16_ratio",
                        "of a minimal server sending the same reply", "(reported)", 0},
             MivexdGoal{"mivexd small calls, 16 clients vs 1", "scaling16", "times the rate of 1",
                        ">= x8", 8},
             MivexdGoal{"mivexd 64 MiB getModel", "model_ratio",
                        "of a sendfile server sending the same reply", ">= 0.50 of sendfile", 0.5},
             MivexdGoal{"mivexd others' rate during downloads", "others_ratio",
                        "of their rate without them", ">= 0.90 of it", 0.9},
         }) {
        const double median = figure(all, "BM_Mivexd", "/", g.counter);
        if (median < 0)
            continue;
        const std::string counter = g.counter;
        // The description is joined on as a string because format() takes numbers only.
        const std::string measured =
            format("%.2f ", median) + g.what
            + format(" (rounds %.2f to %.2f)", figure(all, "BM_Mivexd", "/", counter + "_min"),
                     figure(all, "BM_Mivexd", "/", counter + "_max"));
        line(g.name, measured, g.goal, median >= g.least);
    }
}

} // namespace zel::bench
