#include "Goals.h"

#include <cstdio>

namespace zel::bench {

namespace {

Figures& store()
{
    static Figures figures;
    return figures;
}

/// A counter of the benchmark whose name begins with `base` and contains
/// `fragment` ("BM_Download_Mivex", "/64/"); negative when none ran.
double figure(const Figures& all, const std::string& base, const std::string& fragment,
              const std::string& counter)
{
    for (const auto& [name, counters] : all) {
        if (name.compare(0, base.size(), base) != 0 || name.find(fragment) == std::string::npos)
            continue;
        auto value = counters.find(counter);
        return value == counters.end() ? -1 : value->second;
    }
    return -1;
}

void line(const char* name, const std::string& measured, const char* goal, bool met)
{
    std::printf("GOAL %-40s %-52s goal: %-32s %s\n", name, measured.c_str(), goal,
                met ? "met" : "NOT MET");
}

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
    store()[benchmark] = counters;
}

void printGoals(const Figures& all)
{
    std::printf("\n");
    const double mivex1 = figure(all, "BM_SmallCall_Mivex", "threads:1", "items_per_second");
    const double limit1 = figure(all, "BM_SmallCall_Limit", "threads:1", "items_per_second");
    if (mivex1 > 0 && limit1 > 0)
        line("small calls, 1 thread",
             format("%.2f of the limit (%.0f vs %.0f calls/s)", mivex1 / limit1, mivex1, limit1),
             ">= 0.50 of the limit (0.80 later)", mivex1 / limit1 >= 0.5);
    for (int threads : {2, 4, 8}) {
        const std::string suffix = "threads:" + std::to_string(threads);
        const double mivex = figure(all, "BM_SmallCall_Mivex", suffix, "items_per_second");
        const double limit = figure(all, "BM_SmallCall_Limit", suffix, "items_per_second");
        if (mivex <= 0 || limit <= 0 || mivex1 <= 0 || limit1 <= 0)
            continue;
        const std::string name = "small calls, " + std::to_string(threads) + " threads";
        // Scaling up to the pool's size of 4: the speed-up over one thread,
        // beside the limit's own speed-up on this machine.
        const double speedup = mivex / mivex1;
        const double limitSpeedup = limit / limit1;
        line(name.c_str(),
             format("x%.2f over 1 thread (limit x%.2f), %.2f of the limit", speedup, limitSpeedup,
                    mivex / limit),
             threads <= 4 ? "scales like the limit (>= 0.8 of it)" : "no worse than at 4 threads",
             threads <= 4
                 ? speedup >= 0.8 * limitSpeedup
                 : mivex
                       >= 0.9 * figure(all, "BM_SmallCall_Mivex", "threads:4", "items_per_second"));
    }
    {
        const double mivex = figure(all, "BM_Listing_Mivex", "/", "items_per_second");
        const double limit = figure(all, "BM_Listing_Limit", "/", "items_per_second");
        if (mivex > 0 && limit > 0)
            line("listing 1,000,000 entries",
                 format("%.2f of the limit (%.2f vs %.2f s)", mivex / limit, 1e6 / mivex,
                        1e6 / limit),
                 ">= 0.50 of the limit (pugixml)", mivex / limit >= 0.5);
    }
    {
        const double decoder = figure(all, "BM_Base64_Decode", "/", "bytes_per_second");
        if (decoder > 0)
            line("base64 decoder, in memory", format("%.2f GB/s of decoded bytes", decoder / 1e9),
                 ">= 1.5 GB/s (four-table kind)", decoder >= 1.5e9);
        const double encoder = figure(all, "BM_Base64_Encode", "/", "bytes_per_second");
        if (encoder > 0)
            line("base64 encoder, in memory", format("%.2f GB/s of bytes encoded", encoder / 1e9),
                 "(reported)", true);
    }
    for (int size : {64, 256}) {
        const std::string arg = "/" + std::to_string(size) + "/";
        const double mivex = figure(all, "BM_Download_Mivex", arg, "bytes_per_second");
        const double limit = figure(all, "BM_Download_Limit", arg, "bytes_per_second");
        const double peak = figure(all, "BM_Download_Mivex", arg, "peak_x_payload");
        if (mivex <= 0 || limit <= 0)
            continue;
        const std::string speed = "download " + std::to_string(size) + " MiB, speed";
        line(speed.c_str(),
             format("%.2f of the limit (%.0f vs %.0f MB/s)", mivex / limit, mivex / 1e6,
                    limit / 1e6),
             ">= 0.50 of the limit", mivex / limit >= 0.5);
        const std::string memory = "download " + std::to_string(size) + " MiB, peak memory";
        line(memory.c_str(),
             format("%.2f x payload (limit %.2f x)", peak,
                    figure(all, "BM_Download_Limit", arg, "peak_x_payload")),
             "<= 2.2 x payload", peak <= 2.2);
    }
    {
        const double peak = figure(all, "BM_RepeatedDownload_Mivex", "/64/", "peak_x_payload");
        if (peak > 0)
            line("repeated downloads 64 MiB, peak",
                 format("%.2f x payload, 5 into one ByteArray (limit 1.00 x)", peak),
                 "<= 2.2 x payload", peak <= 2.2);
    }
    {
        const double mivex = figure(all, "BM_Upload_Mivex", "/64/", "bytes_per_second");
        const double limit = figure(all, "BM_Upload_Limit", "/64/", "bytes_per_second");
        const double peak = figure(all, "BM_Upload_Mivex", "/64/", "peak_x_payload");
        if (mivex > 0 && limit > 0) {
            line("upload 64 MiB, speed",
                 format("%.2f of the limit (%.0f vs %.0f MB/s)", mivex / limit, mivex / 1e6,
                        limit / 1e6),
                 ">= 0.50 of the limit", mivex / limit >= 0.5);
            // The copy that Mivex hands to the device shares the caller's
            // bytes; the runtime's send buffer is small.
            line("upload 64 MiB, peak memory",
                 format("%.2f x payload beyond the caller's array", peak), "<= 1.1 x", peak <= 1.1);
        }
    }
    for (const char* transport : {"Http", "Tls"}) {
        const std::string name = std::string("BM_UpdateCheck_") + transport;
        const double seconds = figure(all, name, "/", "real_seconds_per_iteration");
        if (seconds < 0)
            continue;
        const bool tls = transport[0] == 'T';
        const std::string label = std::string("update check over ") + (tls ? "TLS" : "HTTP");
        std::string measured = format("%.0f ms, %.1f TCP connections, %.1f round trips",
                                      seconds * 1000, figure(all, name, "/", "tcp_connections"),
                                      figure(all, name, "/", "round_trips"));
        if (!tls) {
            line(label.c_str(), measured, "<= 20 ms per check", seconds <= 0.020);
            continue;
        }
        const double handshakes = figure(all, name, "/", "tls_handshakes");
        const double resumed = figure(all, name, "/", "tls_resumed");
        measured += format(", %.1f handshakes (%.1f resumed)", handshakes, resumed);
        line(label.c_str(), measured, "1 full handshake, the rest resumed",
             handshakes - resumed <= 1.0);
    }
}

} // namespace zel::bench
