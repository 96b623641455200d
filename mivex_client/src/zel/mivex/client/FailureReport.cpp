/*
 * Stores, translates and words the failures of the client. FailureBoard keeps the latest failure
 * for each pair of Mivex object and calling thread in one map behind a mutex, and a missing entry
 * stands for success. OperationOutcome turns the status of an operation into the return value and
 * an entry on that board: a broken exchange goes through failureOf, has its passwords masked by
 * shownText and is then set. The remaining functions pick the kind and the words that suit the
 * connect stage at which an exchange failed.
 */
#include "zel/mivex/client/FailureReport.h"

#include "zel/mivex/client/PeerText.h"
#include "zel/webservice/Descriptor.h"
#include "zel/webservice/Outcome.h"
#include "zel/webservice/Url.h"
#include "zel/webservice/client/DeviceManager.h"

#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace zel::mivex::client {

using Kind = Failure::Kind;

// ---------------------------------------------------------------------------
// Failure

Failure::Failure() : kind_(Kind::None) {}

Failure::Failure(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

const char* Failure::kindName(Kind kind)
{
    switch (kind) {
    case Kind::None:
        return "none";
    case Kind::NotConnected:
        return "not-connected";
    case Kind::InvalidAddress:
        return "invalid-address";
    case Kind::NameNotResolved:
        return "name-not-resolved";
    case Kind::ConnectionRefused:
        return "connection-refused";
    case Kind::ConnectTimeout:
        return "connect-timeout";
    case Kind::ProxyUnreachable:
        return "proxy-unreachable";
    case Kind::ProxyCredentials:
        return "proxy-credentials";
    case Kind::ProxyRefusedTunnel:
        return "proxy-refused-tunnel";
    case Kind::TlsHandshakeFailed:
        return "tls-handshake-failed";
    case Kind::CertificateUntrusted:
        return "certificate-untrusted";
    case Kind::CertificateExpired:
        return "certificate-expired";
    case Kind::CertificateWrongName:
        return "certificate-wrong-name";
    case Kind::HttpError:
        return "http-error";
    case Kind::NotMivexService:
        return "not-mivex-service";
    case Kind::NoMivexDevice:
        return "no-mivex-device";
    case Kind::SessionRefused:
        return "session-refused";
    case Kind::ReplyTimeout:
        return "reply-timeout";
    case Kind::ConnectionLost:
        return "connection-lost";
    case Kind::ReplyTooLarge:
        return "reply-too-large";
    case Kind::ServiceFault:
        return "service-fault";
    case Kind::Other:
        return "other";
    case Kind::RequestTooLarge:
        return "request-too-large";
    case Kind::Cancelled:
        return "cancelled";
    }
    // Reached by a value that no case names. The switch has no default label, so that a compiler
    // can warn when a new kind is left out.
    return "other";
}

// ---------------------------------------------------------------------------
// FailureBoard

namespace {

// The key holds the thread as well as the object, so two threads working on one object do not
// overwrite each other's cause. Pairs sort by owner first, which puts the entries of one object
// side by side; forget() depends on that.
struct Board
{
    std::mutex mutex;
    std::map<std::pair<const Mivex*, std::thread::id>, Failure> failures;

    static Board& instance()
    {
        // A local static is set up once, on first use, even when several threads arrive together.
        static Board board;
        return board;
    }
};

} // namespace

void FailureBoard::set(const Mivex* owner, Failure failure) noexcept
{
    Board& board = Board::instance();
    const auto key = std::make_pair(owner, std::this_thread::get_id());
    // Two levels: the inner handler still holds the lock and can tidy the map, while the outer one
    // also covers a lock that throws.
    try {
        std::lock_guard<std::mutex> lock(board.mutex);
        try {
            board.failures[key] = std::move(failure);
        } catch (...) {
            board.failures.erase(key); // no room: rather nothing than an older cause
        }
    } catch (...) {
    }
}

// Touches the entry of the calling thread alone; a failure that another thread noted on the same
// object stays.
void FailureBoard::clear(const Mivex* owner) noexcept
{
    Board& board = Board::instance();
    try {
        std::lock_guard<std::mutex> lock(board.mutex);
        board.failures.erase({owner, std::this_thread::get_id()});
    } catch (...) {
    }
}

Failure FailureBoard::get(const Mivex* owner) noexcept
{
    Board& board = Board::instance();
    Kind kind = Kind::None;
    try {
        std::lock_guard<std::mutex> lock(board.mutex);
        auto found = board.failures.find({owner, std::this_thread::get_id()});
        if (found == board.failures.end())
            return Failure();
        // Taken before the copy below, because copying the text may throw. A ReplyTimeout whose
        // text cannot be copied then comes back as ReplyTimeout with an empty text; if the lock
        // itself throws, the kind is still None.
        kind = found->second.kind();
        return found->second;
    } catch (...) {
        return Failure(kind, std::string()); // no memory for the text: the kind still tells
    }
}

// Needed because the key is an address: a later object at the same place would otherwise inherit
// the failures of this one.
void FailureBoard::forget(const Mivex* owner) noexcept
{
    Board& board = Board::instance();
    try {
        std::lock_guard<std::mutex> lock(board.mutex);
        // Starts at the first entry of the owner and erases until the owner changes. This relies
        // on the default thread id, which names no thread, sorting before the ids of running ones.
        auto it = board.failures.lower_bound({owner, std::thread::id()});
        while (it != board.failures.end() && it->first.first == owner)
            it = board.failures.erase(it);
    } catch (...) {
    }
}

// get() and set() lock separately, but no set() of another thread can come between them for this
// entry, as its key contains the calling thread.
void FailureBoard::noteUnexpected(const Mivex* owner, const char* text) noexcept
{
    try {
        if (!get(owner).isFailure())
            set(owner, Failure(Kind::Other, text));
    } catch (...) {
        set(owner, Failure(Kind::Other, std::string()));
    }
}

// ---------------------------------------------------------------------------
// Texts

std::string shownText(const std::string& text, const std::vector<std::string>& secrets)
{
    return PeerText::oneLine(text, secrets, kShownTextLimit);
}

std::string describeDevices(const std::vector<webservice::Descriptor>& devices)
{
    std::string text;
    for (const webservice::Descriptor& d : devices) {
        // The separator goes before every entry except the first, so none trails at the end; an
        // empty list gives an empty text.
        if (!text.empty())
            text += "; ";
        text += "id " + std::to_string(d.id) + ", type \"" + d.type + "\", time-out "
                + std::to_string(d.maxTimeout) + " s";
    }
    return text;
}

// Both the step texts of Walk and the failure texts of OperationOutcome are masked with this list,
// so a further secret in ConnectionParameters has to be added here too.
std::vector<std::string> secretsOf(const ConnectionParameters& parameters)
{
    return {parameters.password, parameters.proxyPassword};
}

std::string invalidAddressText(const webservice::Url& url)
{
    return "the address \"" + url.shown()
           + "\" is not of the form http://HOST:PORT or https://HOST:PORT: " + url.problem();
}

std::string noDeviceText(const std::string& url, const std::string& type,
                         const std::vector<webservice::Descriptor>& devices)
{
    return webservice::Url(url).server() + " offers no \"" + type + "\" device; "
           + (devices.empty() ? "its device list is empty"
                              : "it lists " + describeDevices(devices));
}

// Kinds go over name by name, and the text is taken as it is, so masking is left to the callers.
// None stays None; a caller that needs a cause must test isFailure() and supply its own.
Failure failureOf(const webservice::Failure& exchange)
{
    using Found = webservice::Failure::Kind;
    const Kind kind = [&] {
        switch (exchange.kind()) {
        case Found::None:
            return Kind::None;
        case Found::NameNotResolved:
            return Kind::NameNotResolved;
        case Found::ConnectionRefused:
            return Kind::ConnectionRefused;
        case Found::ConnectTimeout:
            return Kind::ConnectTimeout;
        case Found::ProxyUnreachable:
            return Kind::ProxyUnreachable;
        case Found::ProxyCredentials:
            return Kind::ProxyCredentials;
        case Found::ProxyRefusedTunnel:
            return Kind::ProxyRefusedTunnel;
        case Found::TlsHandshakeFailed:
            return Kind::TlsHandshakeFailed;
        case Found::CertificateUntrusted:
            return Kind::CertificateUntrusted;
        case Found::CertificateExpired:
            return Kind::CertificateExpired;
        case Found::CertificateWrongName:
            return Kind::CertificateWrongName;
        case Found::HttpError:
            return Kind::HttpError;
        case Found::RequestTooLarge:
            return Kind::RequestTooLarge;
        // The one kind that changes its name on the way: a reply of an unexpected form is taken as
        // a sign that another service answers at this address.
        case Found::UnexpectedReply:
            return Kind::NotMivexService;
        case Found::ServiceFault:
            return Kind::ServiceFault;
        case Found::ReplyTimeout:
            return Kind::ReplyTimeout;
        case Found::ConnectionLost:
            return Kind::ConnectionLost;
        case Found::ReplyTooLarge:
            return Kind::ReplyTooLarge;
        case Found::Other:
            return Kind::Other;
        }
        return Kind::Other;
    }();
    return Failure(kind, exchange.text());
}

// Rewords service faults and nothing else, since their meaning depends on the stage. At Open, user
// "guest" and detail "X" give: the service refused the session of user "guest" (X). At the two
// earlier stages the same fault becomes NotMivexService.
Failure exchangeFailureAt(ConnectStage stage, const ConnectionParameters& parameters,
                          const webservice::Failure& found)
{
    const Failure exchange = failureOf(found);
    if (exchange.kind() != Kind::ServiceFault)
        return exchange;
    const std::string detail = exchange.text();
    if (stage != ConnectStage::Open)
        return {Kind::NotMivexService,
                detail + " to \"zdev:list\": not the device-manager protocol of a Mivex service"};
    const std::string who = parameters.user.empty()
                                ? "an anonymous session"
                                : "the session of user \"" + parameters.user + "\"";
    return {Kind::SessionRefused, "the service refused " + who + " (" + detail + ")"};
}

Failure connectFailureAt(ConnectStage stage, const ConnectionParameters& parameters,
                         const webservice::client::DeviceManager& manager,
                         const webservice::Failure& exchange, const std::string& otherText)
{
    // Asked first, so that a set-up error of the manager is told even when an exchange failure is
    // at hand as well.
    if (!manager.isUsable())
        return Failure(Kind::TlsHandshakeFailed, manager.setupError());
    if (exchange.isFailure())
        return exchangeFailureAt(stage, parameters, exchange);
    return Failure(Kind::Other, otherText);
}

// ---------------------------------------------------------------------------
// OperationOutcome

OperationOutcome::OperationOutcome(const Mivex* owner, const ConnectionParameters* parameters)
    : owner_(owner), parameters_(parameters)
{
}

// The try block spans the whole function because building the text may run out of memory. The
// handler then notes the same kind with an empty string, which needs no allocation, and the caller
// gets -1 either way.
int OperationOutcome::notConnected() noexcept
try {
    FailureBoard::set(owner_, Failure(Kind::NotConnected, "no session is open: connect first"));
    return -1;
} catch (...) {
    FailureBoard::set(owner_, Failure(Kind::NotConnected, std::string()));
    return -1;
}

int OperationOutcome::unexpected() noexcept
try {
    FailureBoard::set(owner_,
                      Failure(Kind::Other, "the operation failed on this machine "
                                           "(no memory for the reply, or a list too long)"));
    return -1;
} catch (...) {
    FailureBoard::set(owner_, Failure(Kind::Other, std::string()));
    return -1;
}

int OperationOutcome::result(const webservice::Outcome& outcome) noexcept
try {
    const int result = outcome.status();
    // A status other than -1 means that the service answered, even if it refused the operation.
    // Such a status goes back to the caller, and lastFailure() then gives None.
    if (result != -1) {
        FailureBoard::clear(owner_);
        return result;
    }
    Failure failure = failureOf(outcome.failure());
    // Keeps the promise that a -1 comes with a cause, also when the exchange left none.
    if (!failure.isFailure())
        failure = Failure(Kind::Other, "the operation failed");
    const std::vector<std::string> secrets =
        parameters_ ? secretsOf(*parameters_) : std::vector<std::string>{};
    FailureBoard::set(owner_, Failure(failure.kind(), shownText(failure.text(), secrets)));
    return result;
} catch (...) {
    // The local result is out of scope in this handler, hence the second look at the outcome.
    FailureBoard::set(owner_, Failure(Kind::Other, std::string()));
    return outcome.status();
}

} // namespace zel::mivex::client
