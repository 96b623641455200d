// The library against its limits, each measured in the same run on the same
// machine: small calls against a minimal client of ours, downloads against
// reading the same bytes and decoding them with a fast decoder, uploads
// against writing the same bytes to a socket. Ratios are printed at the end.

#include "BenchServer.h"
#include "Goals.h"
#include "Measure.h"

#include "Base64.h"

#include <zel/mivex/client/Mivex.h>
#include <zel/testing/ProcessStatus.h>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace zel::bench {

using core::memory::ByteArray;
using mivex::client::ConnectionParameters;
using mivex::client::Mivex;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Has to point to a running server before any benchmark that talks to it starts, since they
// dereference it directly.
BenchServer* server = nullptr;
// Must be the path that the BenchServer was constructed with, because versionRequest() reads back
// what the server wrote there.
std::string requestFile;

namespace {

using testing::peakResidentBytes;
using testing::resetPeakResident;
using testing::residentBytes;

// Throws instead of returning an unconnected object, so callers can use the result at once.
std::unique_ptr<Mivex> connected()
{
    auto mivex = std::make_unique<Mivex>();
    ConnectionParameters parameters;
    parameters.url = server->url();
    if (!mivex->connect(parameters))
        throw std::runtime_error("cannot connect to the bench server");
    return mivex;
}

// Keeps the pointer in one place that shared() fills and releaseSharedConnection() empties.
std::unique_ptr<Mivex>& sharedSlot()
{
    static std::unique_ptr<Mivex> mivex;
    return mivex;
}

/// The connection the small calls share, made by whichever thread comes first.
Mivex& shared()
{
    // The threads of a multi-threaded benchmark arrive here together; one connects and the others
    // wait for it. If connected() throws, the flag stays unset and the next caller tries again.
    static std::once_flag made;
    std::call_once(made, [] { sharedSlot() = connected(); });
    return *sharedSlot();
}

/// The bytes the library sent for getVersionInfo2, as the server recorded them.
const std::string& versionRequest()
{
    // Makes one real call so that the server has something to record. The server finishes the file
    // before it replies, so the file is complete once the call returns. The static initializer
    // runs once, even when 16 threads ask for the bytes.
    static const std::string bytes = [] {
        int major;
        shared().getVersionInfo2("Tessamix", &major, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
        std::ifstream in(requestFile, std::ios::binary);
        std::string request{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (request.empty())
            throw std::runtime_error("no recorded request");
        return request;
    }();
    return bytes;
}

// All threads call through the one shared connection object, each with its own output variables,
// so the figure includes whatever the threads cost each other inside the library. Connecting
// happens before the loop and is not timed.
void BM_SmallCall_Mivex(benchmark::State& state)
{
    Mivex& mivex = shared();
    int major = 0, minor = 0, patch = 0, build = 0;
    std::string link, password, changes;
    for (auto _ : state) {
        if (mivex.getVersionInfo2("Tessamix", &major, &minor, &patch, &build, &link, &password,
                                  &changes)
            != 0)
            state.SkipWithError("getVersionInfo2 failed");
    }
    // The library turns this count into items_per_second, the counter that printGoals() looks up.
    state.SetItemsProcessed(state.iterations());
}

void BM_SmallCall_Limit(benchmark::State& state)
{
    // The same request bytes on a kept-alive socket of this thread; the
    // reply is read to its end, nothing is parsed.
    const std::string& request = versionRequest();
    RawConnection connection(server->port());
    // The byte count gives the receive callback an effect, and DoNotOptimize below keeps the
    // compiler from dropping it.
    std::size_t seen = 0;
    for (auto _ : state) {
        connection.send(request);
        // The value from receiveHead() is the body length handed to receiveBody(). The body has to
        // be drained before the next round, or its remains would be taken for the next reply's
        // head.
        connection.receiveBody(connection.receiveHead(),
                               [&](const char*, std::size_t n) { seen += n; });
    }
    benchmark::DoNotOptimize(seen);
    state.SetItemsProcessed(state.iterations());
}

/// How far the peak resident size rose above `before`, in payloads of
/// `size` bytes; 0 when it did not rise.
double peakGrowth(std::size_t before, std::uint64_t size)
{
    // The comparison comes first because the subtraction is unsigned and would wrap to a huge
    // number. A start of 100 MiB and a peak of 228 MiB with a payload of 64 MiB give 2.0.
    const std::size_t peak = peakResidentBytes();
    return peak > before ? double(peak - before) / double(size) : 0.0;
}

void recordMemory(benchmark::State& state, double peakRatio)
{
    // printGoals() finds the figure by this exact counter name, so the two must change together.
    state.counters["peak_x_payload"] = peakRatio;
}

/// 64 MiB of bytes that look random enough for the codec.
const std::string& codecBytes()
{
    // A fixed seed gives the same bytes in every run. The multiplication wraps at 32 bits by
    // definition of the unsigned type, and the shift keeps the top byte, as the low bits of such a
    // generator repeat after short periods.
    static const std::string bytes = [] {
        std::string b(64 * kMiB, '\0');
        std::uint32_t seed = 12345;
        for (char& c : b)
            c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        return b;
    }();
    return bytes;
}

void BM_Base64_Decode(benchmark::State& state)
{
    // The decoder alone, on text in memory: what the download limit decodes with.
    const std::string& bytes = codecBytes();
    const std::size_t size = bytes.size();
    std::string text(protocol::base64::encodedSize(size), '\0');
    // The text is made by the encoder that BM_Base64_Encode measures, before the clock runs, so
    // the loop can check the decoder against the original bytes.
    protocol::base64::encode(reinterpret_cast<const unsigned char*>(bytes.data()), size,
                             text.data());
    std::unique_ptr<unsigned char[]> out(new unsigned char[size + 3]);
    for (auto _ : state) {
        std::size_t written = 0;
        // A new decoder for each round, because it carries state from feed() to finish(). Both
        // advance written, so finish() continues right behind what feed() put out, and the total
        // must equal size.
        protocol::base64::Decoder decoder;
        decoder.feed(text.data(), text.size(), out.get(), written);
        decoder.finish(out.get() + written, written);
        if (written != size || std::memcmp(out.get(), bytes.data(), size) != 0)
            state.SkipWithError("the decoder lost bytes");
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(size * state.iterations()));
}

void BM_Base64_Encode(benchmark::State& state)
{
    // The encoder alone, into memory: what an upload encodes with.
    const std::string& bytes = codecBytes();
    // Allocated and filled once ahead of the loop, so the first round does not pay for touching
    // new memory pages.
    std::string text(protocol::base64::encodedSize(bytes.size()), '\0');
    for (auto _ : state) {
        protocol::base64::encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                 text.data());
        benchmark::DoNotOptimize(text.data());
    }
    // Counts the bytes before encoding, not the longer text, so the speed is in the same unit as
    // the decoder's.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size() * state.iterations()));
}

void BM_Download_Mivex(benchmark::State& state)
{
    // The benchmark argument is in MiB: 64 means 67,108,864 bytes.
    const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * kMiB;
    double worstPeak = 0;
    for (auto _ : state) {
        // A fresh connection each time: its download buffer starts empty, so
        // the peak is that of a first download.
        state.PauseTiming();
        auto mivex = connected();
        ByteArray model;
        // Read after connecting, so what the connection itself takes is not counted as growth of
        // the download.
        const std::size_t before = residentBytes();
        resetPeakResident();
        state.ResumeTiming();
        // The identifier is the size in decimal digits, since the bench server answers with a
        // model of as many bytes as the identifier says.
        if (mivex->getModel(std::to_string(size), &model, nullptr, nullptr) != 0
            || model.size() != size) {
            state.SkipWithError("getModel failed");
            break;
        }
        // The clock stops before the clean-up, so freeing the model and disconnecting are not
        // timed, and both are gone before the next round reads its starting size.
        state.PauseTiming();
        worstPeak = std::max(worstPeak, peakGrowth(before, size));
        model = ByteArray();
        mivex.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(size * state.iterations()));
    recordMemory(state, worstPeak);
}

/// Peak memory of a process of its own that downloads the same model again
/// and again into one ByteArray (repeatedDownloadPeak() below, run by the
/// benchmark binary itself with --repeated-download).
void BM_RepeatedDownload_Mivex(benchmark::State& state)
{
    const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * kMiB;
    double peak = 0;
    for (auto _ : state) {
        // The path names this process by its number because popen() runs the command through a
        // shell, where /proc/self/exe would mean the shell. The new process gets the port, the
        // size and a count of 5 as arguments and downloads from the server that is already
        // running.
        const std::string command = "/proc/" + std::to_string(::getpid())
                                    + "/exe --repeated-download " + std::to_string(server->port())
                                    + " " + std::to_string(size) + " 5";
        // The deleter waits for the process on every way out of the round, and unique_ptr does not
        // call it when popen() returned null.
        std::unique_ptr<FILE, int (*)(FILE*)> child(::popen(command.c_str(), "r"), &::pclose);
        if (!child || std::fscanf(child.get(), "%lf", &peak) != 1) {
            state.SkipWithError("the downloading process failed");
            break;
        }
    }
    recordMemory(state, peak);
}

void BM_Download_Limit(benchmark::State& state)
{
    const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * kMiB;
    // Written by hand without opening a session first: the bench server's answer() goes by the
    // operation and the identifier and does not compare the token.
    const std::string body = "<?xml version=\"1.0\"?>\n<e:Envelope "
                             "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                             "xmlns:tolvar=\"urn:tolvar\"><e:Body><tolvar:getModel><tolvar:token>5<"
                             "/tolvar:token><tolvar:identifier>"
                             + std::to_string(size)
                             + "</tolvar:identifier></tolvar:getModel></e:Body></e:Envelope>";
    const std::string request =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
        "Content-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
    RawConnection connection(server->port());
    double worstPeak = 0;
    for (auto _ : state) {
        // Read before the model block is allocated, so that block counts as growth, just as the
        // library's ByteArray does in BM_Download_Mivex.
        const std::size_t before = residentBytes();
        resetPeakResident();
        connection.send(request);
        // Decode what stands between "<m:data>" and the next '<' into a block
        // of the model's size, as fast as the decoder goes.
        std::unique_ptr<unsigned char[]> model(new unsigned char[size + 3]);
        std::size_t written = 0;
        protocol::base64::Decoder decoder;
        // Chunks end at arbitrary places, so the position in the reply is kept between calls of
        // the callback. It moves from Before to Inside to After and does not go back.
        enum { Before, Inside, After } where = Before;
        std::string head;
        connection.receiveBody(connection.receiveHead(), [&](const char* text, std::size_t n) {
            if (where == Before) {
                head.append(text, n);
                // The start of the reply is gathered in head because the tag may be split between
                // two chunks.
                const std::string::size_type at = head.find("<m:data>");
                if (at == std::string::npos)
                    return;
                where = Inside;
                // Moves text from the start of this chunk to the first byte behind the tag. With
                // 100 bytes gathered earlier, a chunk of 1000 and the tag at 95, text advances by
                // 95 + 8 - 100 = 3 and n becomes 1100 - 95 - 8 = 997. The advance cannot be
                // negative, since a tag complete in an earlier chunk would have been found there.
                text += at + 8 - (head.size() - n);
                n = head.size() - at - 8;
            }
            // Not an else branch: the chunk that completes the tag usually holds model text as
            // well, which must be decoded now.
            if (where == Inside) {
                // Base64 text contains no '<', so the first one begins the end tag. Later chunks
                // are still received but ignored, which leaves the connection ready for the next
                // request.
                const void* end = std::memchr(text, '<', n);
                const std::size_t take =
                    end ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : n;
                decoder.feed(text, take, model.get() + written, written);
                if (end)
                    where = After;
            }
        });
        decoder.finish(model.get() + written, written);
        if (written != size)
            state.SkipWithError(("decoded " + std::to_string(written) + " bytes").c_str());
        benchmark::DoNotOptimize(model.get());
        // Taken while the model block is still alive, and the highest round is the one reported.
        worstPeak = std::max(worstPeak, peakGrowth(before, size));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(size * state.iterations()));
    recordMemory(state, worstPeak);
}

/// An HTTP request for `operation` with the session token only, as a
/// minimal client writes it.
std::string tokenOnlyRequest(const std::string& operation)
{
    // The body is built first because the head needs its length. The operation goes into the tags
    // as it is, so it must be a plain element name.
    const std::string body = "<?xml version=\"1.0\"?>\n<e:Envelope "
                             "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                             "xmlns:tolvar=\"urn:tolvar\"><e:Body><tolvar:"
                             + operation + "><tolvar:token>5</tolvar:token></tolvar:" + operation
                             + "></e:Body></e:Envelope>";
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
           "Content-Length: "
           + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void BM_Listing_Mivex(benchmark::State& state)
{
    Mivex& mivex = shared();
    std::vector<std::string> ids, owners;
    std::vector<int> revs;
    std::vector<unsigned int> sizes;
    for (auto _ : state) {
        // The reply lists ids first and sizes last, so checking these two lengths covers both ends
        // of the listing.
        if (mivex.getRevisionsOwnersSizes(&ids, &revs, &owners, &sizes) != 0
            || ids.size() != kListingEntries || sizes.size() != kListingEntries)
            state.SkipWithError("getRevisionsOwnersSizes failed");
    }
    // An item is one listed entry, not one call: 3 rounds count as 3,000,000 items.
    state.SetItemsProcessed(static_cast<std::int64_t>(kListingEntries * state.iterations()));
}

void BM_Listing_Limit(benchmark::State& state)
{
    // The same reply read from a socket and parsed by pugixml into the same
    // four vectors.
    const std::string request = tokenOnlyRequest("getRevisionsOwnersSizes");
    RawConnection connection(server->port());
    for (auto _ : state) {
        connection.send(request);
        std::string body;
        const std::uint64_t length = connection.receiveHead();
        // Reserving the announced length spares the limit the repeated copying of a growing
        // string.
        body.reserve(length);
        connection.receiveBody(length,
                               [&](const char* text, std::size_t n) { body.append(text, n); });
        pugi::xml_document document;
        // Parsing in place rewrites body and leaves the document pointing into it, so body must
        // outlive document and stay unchanged; declaring it first ensures that it is destroyed
        // last.
        if (!document.load_buffer_inplace(body.data(), body.size())) {
            state.SkipWithError("pugixml cannot parse the listing");
            break;
        }
        std::vector<std::string> ids, owners;
        std::vector<int> revs;
        std::vector<unsigned int> sizes;
        // Goes from the document to the envelope, its body and the reply element. By default
        // pugixml leaves out the XML declaration, so the envelope is the first child; a header
        // element before the body would break this walk.
        const pugi::xml_node reply = document.first_child().first_child().first_child();
        for (pugi::xml_node field = reply.first_child(); field; field = field.next_sibling()) {
            // Compares names without their prefix, so "m:ids" becomes "ids". The status element
            // matches none of the four names and is passed over.
            const char* name = std::strchr(field.name(), ':');
            name = name ? name + 1 : field.name();
            const char* text = field.child_value();
            if (std::strcmp(name, "ids") == 0)
                ids.emplace_back(text);
            else if (std::strcmp(name, "revs") == 0)
                revs.push_back(static_cast<int>(std::strtol(text, nullptr, 10)));
            else if (std::strcmp(name, "owners") == 0)
                owners.emplace_back(text);
            else if (std::strcmp(name, "sizes") == 0)
                sizes.push_back(static_cast<unsigned int>(std::strtoul(text, nullptr, 10)));
        }
        if (ids.size() != kListingEntries || sizes.size() != kListingEntries)
            state.SkipWithError("the listing has the wrong length");
        benchmark::DoNotOptimize(owners.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(kListingEntries * state.iterations()));
}

void BM_Upload_Mivex(benchmark::State& state)
{
    const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * kMiB;
    // The caller's own bytes, which the library only borrows (fromRawData).
    std::string bytes(size, '\x5a');
    // bytes must outlive model, which the order of declaration provides. The length is an unsigned
    // int, so a payload has to stay below 4 GiB.
    const ByteArray model = ByteArray::fromRawData(reinterpret_cast<unsigned char*>(bytes.data()),
                                                   static_cast<unsigned int>(bytes.size()));
    Mivex& mivex = shared();
    double worstPeak = 0;
    for (auto _ : state) {
        // The caller's array is already resident here, so the growth shows just what the upload
        // adds to it.
        const std::size_t before = residentBytes();
        resetPeakResident();
        if (mivex.addModel("upload", model, {"a", "b"}, true) != 0)
            state.SkipWithError("addModel failed");
        worstPeak = std::max(worstPeak, peakGrowth(before, size));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(size * state.iterations()));
    recordMemory(state, worstPeak);
}

void BM_Upload_Limit(benchmark::State& state)
{
    // A request of the length the library sends (its base64 text and
    // envelope), written from memory that is ready.
    const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * kMiB;
    const std::string head = "<?xml version=\"1.0\"?>\n<e:Envelope "
                             "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                             "xmlns:tolvar=\"urn:tolvar\"><e:Body><tolvar:addModel><tolvar:token>5<"
                             "/tolvar:token><tolvar:identifier>u</tolvar:identifier>"
                             "<tolvar:data><tolvar:data>";
    const std::string tail =
        "</tolvar:data><tolvar:path>a</tolvar:path><tolvar:path>b</tolvar:path><tolvar:doit>true</"
        "tolvar:doit></tolvar:data></tolvar:addModel>"
        "</e:Body></e:Envelope>";
    // 'W' is a valid base64 character, and the server drops the body undecoded, so only the length
    // matters. For 64 MiB the text is 89,478,488 characters long, four for every three bytes,
    // rounded up.
    const std::string body = head + std::string(protocol::base64::encodedSize(size), 'W') + tail;
    const std::string request =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
        "Content-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
    RawConnection connection(server->port());
    for (auto _ : state) {
        connection.send(request);
        // The reply's content is of no interest, but it must be read so that the next round finds
        // its own reply.
        connection.receiveBody(connection.receiveHead(), [](const char*, std::size_t) {});
    }
    // Counts the model's bytes, not the longer text on the wire, as BM_Upload_Mivex does; the
    // ratio of the two would be wrong otherwise.
    state.SetBytesProcessed(static_cast<std::int64_t>(size * state.iterations()));
}

} // namespace

// Runs in the process started by BM_RepeatedDownload_Mivex, where no server object exists, so the
// port comes as an argument. Returns -1 on failure, which no real result can be, since
// peakGrowth() does not go below 0.
double repeatedDownloadPeak(std::uint16_t port, std::uint64_t size, int count)
{
    Mivex mivex;
    ConnectionParameters parameters;
    parameters.url = "http://127.0.0.1:" + std::to_string(port);
    if (!mivex.connect(parameters))
        return -1;
    ByteArray model;
    // Measured once, before the first download, so the peak covers all rounds, including the
    // moments when the previous model is still held while the next one arrives.
    const std::size_t before = residentBytes();
    resetPeakResident();
    for (int i = 0; i < count; ++i) {
        if (mivex.getModel(std::to_string(size), &model, nullptr, nullptr) != 0
            || model.size() != size)
            return -1;
    }
    return peakGrowth(before, size);
}

// The thread counts must be the same for both small-call benchmarks and match the list in
// printGoals(), which prints no line for a count that lacks either figure. Real time is used
// because much of a call is spent waiting for the server process, which CPU time would not show.
BENCHMARK(BM_SmallCall_Mivex)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->Threads(16)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_SmallCall_Limit)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->Threads(16)
    ->UseRealTime()
    ->MinTime(1.0);
// The fixed round count and real time become part of the benchmark's name, separated by slashes;
// printGoals() relies on a slash being there.
BENCHMARK(BM_Base64_Decode)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64_Encode)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
// The argument appears in the name as "/64/" or "/256/", which is how printGoals() tells the sizes
// apart. BM_Download_Limit needs the same arguments to give a ratio.
BENCHMARK(BM_Download_Mivex)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// One round is enough, as the repetition takes place inside the process it starts.
BENCHMARK(BM_RepeatedDownload_Mivex)
    ->Arg(64)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_Limit)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Listing_Mivex)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Listing_Limit)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_Mivex)->Arg(64)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_Limit)->Arg(64)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

/// Disconnects the connection the small calls share; main calls it before
/// exit, while the library's per-thread state of the main thread still lives.
void releaseSharedConnection()
{
    // Does nothing when no small call ever connected. The once flag in shared() stays set, so
    // shared() must not be called after this: it would dereference the empty slot.
    sharedSlot().reset();
}

} // namespace zel::bench
