#include "zel/webservice/client/ReplyScanner.h"

#include "zel/webservice/client/ReplyLimits.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zel::webservice::client {

namespace {

/// The runtime keeps names and ids in buffers of this size and cuts longer
/// ones; so does the scanner, so that both see the same names.
constexpr std::size_t kNameCapacity = 1023;
/// The runtime reads at most this many characters after '&' as an entity.
constexpr std::size_t kEntityLength = 7;

constexpr std::uint64_t kSaturated = std::uint64_t(1) << 62;

std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b)
{
    return a >= kSaturated - b ? kSaturated : a + b;
}

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b)
{
    return a != 0 && b >= kSaturated / a ? kSaturated : a * b;
}

/// The runtime's blank: every byte up to the space.
bool isBlank(unsigned char c)
{
    return c <= 32;
}

std::string localName(const std::string& name)
{
    const std::string::size_type colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

/// An attribute value as the runtime stores it: entities and UTF-8 decoded,
/// each character cut to its low 8 bits.
std::string decodedValue(const std::string& raw)
{
    std::string decoded;
    for (std::size_t i = 0; i < raw.size();) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        unsigned long code = c;
        if (c == '&') {
            std::size_t end = i + 1;
            while (end < raw.size() && end - i <= kEntityLength && raw[end] != ';')
                ++end;
            const std::string entity = raw.substr(i + 1, std::min(end, raw.size()) - i - 1);
            i = end < raw.size() && raw[end] == ';' ? end + 1 : end;
            if (entity == "lt")
                code = '<';
            else if (entity == "gt")
                code = '>';
            else if (entity == "amp")
                code = '&';
            else if (entity == "quot")
                code = '"';
            else if (entity == "apos")
                code = '\'';
            else if (entity.size() > 1 && entity[0] == '#')
                code = entity[1] == 'x' || entity[1] == 'X'
                           ? std::strtoul(entity.c_str() + 2, nullptr, 16)
                           : std::strtoul(entity.c_str() + 1, nullptr, 10);
            else
                code = 0x7F; // the runtime's unknown character
        } else if (c >= 0xC0) {
            const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            code = c & (0x3F >> extra);
            ++i;
            for (int k = 0; k < extra && i < raw.size(); ++k, ++i)
                code = (code << 6) | (static_cast<unsigned char>(raw[i]) & 0x3F);
        } else {
            ++i;
        }
        decoded += static_cast<char>(code & 0xFF);
    }
    return decoded;
}

} // namespace

ReplyScanner::Limits ReplyScanner::limitsFor(std::uint64_t maxBytes)
{
    Limits limits;
    limits.maxBytes = maxBytes;
    limits.maxAttributesPerElement = ReplyLimits::kMaxAttributesPerElement;
    limits.maxNamespacesPerElement = ReplyLimits::kMaxNamespacesPerElement;
    limits.maxAttributeNames = ReplyLimits::kMaxAttributeNames;
    limits.maxNamespacesInScope = ReplyLimits::kMaxNamespacesInScope;
    limits.maxIds = ReplyLimits::kMaxReferenceIds;
    limits.maxReferences = ReplyLimits::kMaxReferences;
    limits.maxReferenceDepth = ReplyLimits::kMaxReferenceDepth;
    return limits;
}

ReplyScanner::ReplyScanner(const Limits& limits) : limits_(limits) {}

void ReplyScanner::reset(const Limits& limits)
{
    *this = ReplyScanner(limits);
}

bool ReplyScanner::refuse(std::string reason)
{
    if (refusal_.empty())
        refusal_ = std::move(reason);
    return false;
}

bool ReplyScanner::feed(const char* data, std::size_t size)
{
    const char* const end = data + size;
    for (const char* p = data; p < end && !complete_ && refusal_.empty();) {
        // Long runs of text (base64 above all), of attribute values and of
        // element names hold nothing the scanner needs.
        if (state_ == State::Text || (state_ == State::Value && !capture_)) {
            const char* q = p;
            if (state_ == State::Text) {
                // memchr runs many bytes a step; base64 holds neither byte.
                const void* tag = std::memchr(p, '<', static_cast<std::size_t>(end - p));
                q = tag ? static_cast<const char*>(tag) : end;
                if (const void* entity = std::memchr(p, '&', static_cast<std::size_t>(q - p)))
                    q = static_cast<const char*>(entity);
            } else {
                while (q < end && *q != quote_ && *q != '<' && *q != '&' && *q != '>' && *q != '/'
                       && (quote_ || !isBlank(static_cast<unsigned char>(*q))))
                    ++q;
            }
            offset_ += static_cast<std::uint64_t>(q - p);
            p = q;
            if (p == end)
                break;
        } else if (state_ == State::EndTag || state_ == State::StartName) {
            // Names matter only for attributes; element names are skipped.
            const char* q = p;
            if (state_ == State::EndTag) {
                while (q < end && *q != '>')
                    ++q;
            } else {
                while (q < end && *q != '>' && *q != '/'
                       && !isBlank(static_cast<unsigned char>(*q)))
                    ++q;
            }
            offset_ += static_cast<std::uint64_t>(q - p);
            p = q;
            if (p == end)
                break;
        }
        step(static_cast<unsigned char>(*p++));
        ++offset_;
    }
    return refusal_.empty();
}

bool ReplyScanner::enteredMarkup(unsigned char c)
{
    switch (c) {
    case '!':
        state_ = State::Bang;
        return true;
    case '?':
        state_ = State::Instruction;
        return true;
    case '%':
        markupDepth_ = 1;
        state_ = State::Markup;
        return true;
    default:
        return false;
    }
}

bool ReplyScanner::step(unsigned char c)
{
    switch (state_) {
    case State::Text:
        if (c == '<') {
            tagStart_ = offset_;
            state_ = State::TagOpen;
        } else if (c == '&') {
            resume_ = State::Text;
            entity_.clear();
            state_ = State::Entity;
        }
        return true;

    case State::Entity:
        entity_ += static_cast<char>(c);
        if (capture_)
            value_ += static_cast<char>(c);
        if (c == ';' || entity_.size() >= kEntityLength)
            state_ = resume_;
        return true;

    case State::TagOpen:
        if (isBlank(c))
            return true;
        resume_ = State::Text;
        if (enteredMarkup(c))
            return true;
        if (c == '/') {
            state_ = State::EndTag;
            return true;
        }
        name_.assign(1, static_cast<char>(c));
        attributes_ = 0;
        namespaces_ = 0;
        id_.clear();
        references_.clear();
        state_ = State::StartName;
        if (c == '>')
            return endStartTag(false);
        return true;

    case State::Bang:
        if (c == '[') {
            state_ = State::CdataOpen;
        } else if (c == '-') {
            state_ = State::BangDash;
        } else {
            markupDepth_ = 1;
            state_ = State::Markup;
            return step(c);
        }
        return true;

    case State::BangDash:
        if (c == '-') {
            state_ = State::Comment;
        } else {
            markupDepth_ = 1;
            state_ = State::Markup;
            return step(c);
        }
        return true;

    case State::Comment:
        if (c == '-')
            state_ = State::CommentDash;
        return true;

    case State::CommentDash:
        if (c == '-') {
            markupDepth_ = 1;
            state_ = State::Markup;
        } else {
            state_ = State::Comment;
        }
        return true;

    case State::CdataOpen:
        if (c == '[') {
            brackets_ = 0;
            state_ = State::Cdata;
        }
        return true;

    case State::Cdata:
        if (c == ']') {
            ++brackets_;
        } else {
            if (c == '>' && brackets_ >= 2)
                state_ = resume_;
            else if (capture_)
                value_ += static_cast<char>(c);
            brackets_ = 0;
        }
        return true;

    case State::Instruction:
        if (c == '?') {
            markupDepth_ = 1;
            state_ = State::Markup;
        }
        return true;

    case State::Markup:
        if (c == '<') {
            ++markupDepth_;
        } else if (c == '>' && --markupDepth_ <= 0) {
            state_ = resume_;
        }
        return true;

    case State::StartName:
        if (c == '>')
            return endStartTag(false);
        if (c == '/') {
            state_ = State::EmptyElementEnd;
        } else if (isBlank(c)) {
            state_ = State::BeforeAttribute;
        }
        return true;

    case State::BeforeAttribute:
    case State::AfterAttributeName:
        if (isBlank(c))
            return true;
        if (c == '>')
            return endStartTag(false);
        if (c == '/') {
            state_ = State::EmptyElementEnd;
        } else if (c == '=' && state_ == State::AfterAttributeName) {
            state_ = State::BeforeValue;
        } else {
            name_.assign(1, static_cast<char>(c));
            state_ = State::AttributeName;
            if (c == '=') {
                name_.clear();
                if (!attributeNamed())
                    return false;
                state_ = State::BeforeValue;
            }
        }
        return true;

    case State::AttributeName:
        if (c == '=' || c == '>' || c == '/' || isBlank(c)) {
            if (!attributeNamed())
                return false;
            if (c == '=')
                state_ = State::BeforeValue;
            else if (c == '>')
                return endStartTag(false);
            else if (c == '/')
                state_ = State::EmptyElementEnd;
            else
                state_ = State::AfterAttributeName;
        } else if (name_.size() < kNameCapacity) {
            name_ += static_cast<char>(c);
        }
        return true;

    case State::BeforeValue:
        if (isBlank(c))
            return true;
        value_.clear();
        state_ = State::Value;
        if (c == '"' || c == '\'') {
            quote_ = static_cast<char>(c);
            return true;
        }
        quote_ = 0;
        return step(c);

    case State::Value:
        if (quote_ ? c == static_cast<unsigned char>(quote_)
                   : (isBlank(c) || c == '>' || c == '/')) {
            valueEnded();
            state_ = State::BeforeAttribute;
            return quote_ ? true : step(c);
        }
        if (c == '&') {
            if (capture_)
                value_ += '&';
            resume_ = State::Value;
            entity_.clear();
            state_ = State::Entity;
            return true;
        }
        if (c == '<') {
            state_ = State::ValueLess;
            return true;
        }
        if (capture_ && value_.size() < 4 * kNameCapacity)
            value_ += static_cast<char>(c);
        return true;

    case State::ValueLess:
        // The runtime reads values as it reads text: markup inside them is
        // skipped, any other '<' is a character of the value.
        if (isBlank(c))
            return true;
        resume_ = State::Value;
        if (enteredMarkup(c))
            return true;
        if (capture_)
            value_ += '<';
        state_ = State::Value;
        return step(c);

    case State::EmptyElementEnd:
        if (isBlank(c))
            return true;
        return endStartTag(true);

    case State::EndTag:
        if (c == '>')
            return endElement();
        return true;
    }
    return true;
}

bool ReplyScanner::attributeNamed()
{
    if (++attributes_ > limits_.maxAttributesPerElement)
        return refuse("an element carries more than "
                      + std::to_string(limits_.maxAttributesPerElement) + " attributes");
    if (name_.compare(0, 5, "xmlns") == 0 && (name_.size() == 5 || name_[5] == ':')) {
        if (++namespaces_ > limits_.maxNamespacesPerElement)
            return refuse("an element declares more than "
                          + std::to_string(limits_.maxNamespacesPerElement) + " namespaces");
    }
    if (attributeNames_.size() <= limits_.maxAttributeNames && attributeNames_.insert(name_).second
        && attributeNames_.size() > limits_.maxAttributeNames)
        return refuse("the reply uses more than " + std::to_string(limits_.maxAttributeNames)
                      + " different attribute names");
    const std::string local = localName(name_);
    capture_ = local == "id" || local == "href" || local == "ref";
    value_.clear();
    return true;
}

void ReplyScanner::valueEnded()
{
    if (!capture_)
        return;
    capture_ = false;
    std::string value = decodedValue(value_);
    value.resize(std::min(value.size(), kNameCapacity));
    const std::string local = localName(name_);
    if (local == "id") {
        id_ = value;
    } else if (!value.empty() && (value[0] == '#' || local == "ref")) {
        // A reference without '#' is an attachment's, which copies nothing.
        references_.push_back(value[0] == '#' ? value.substr(1) : value);
    }
}

std::uint32_t ReplyScanner::nodeFor(const std::string& id)
{
    auto found = ids_.find(id);
    if (found != ids_.end())
        return found->second;
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
    ids_.emplace(id, index);
    return index;
}

std::int64_t ReplyScanner::innermostNode() const
{
    for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
        if (frame->node >= 0)
            return frame->node;
    }
    return -1;
}

bool ReplyScanner::charge(std::uint64_t bytes)
{
    copied_ = saturatingSum(copied_, bytes);
    if (saturatingSum(copied_, offset_) > limits_.maxBytes)
        return refuse("its references would copy more than the " + std::to_string(limits_.maxBytes)
                      + " bytes this reply may hold");
    return true;
}

bool ReplyScanner::endStartTag(bool empty)
{
    if (state_ == State::Value || state_ == State::AttributeName) {
        // Cannot happen: values and names end before the tag does.
        state_ = State::BeforeAttribute;
    }
    std::int64_t node = -1;
    if (!id_.empty()) {
        if (ids_.size() >= limits_.maxIds && ids_.find(id_) == ids_.end())
            return refuse("the reply holds more than " + std::to_string(limits_.maxIds) + " ids");
        const std::uint32_t index = nodeFor(id_);
        if (!nodes_[index].declared) {
            nodes_[index].declared = true;
            node = index;
            const std::int64_t parent = innermostNode();
            if (parent >= 0)
                nodes_[static_cast<std::size_t>(parent)].children.push_back(index);
        }
    }
    // The element's own references belong to its value: with an id of its
    // own it is that node's, else the innermost enclosing node's.
    const std::int64_t holder = node >= 0 ? node : innermostNode();
    for (const std::string& reference : references_) {
        if (++referenceCount_ > limits_.maxReferences)
            return refuse("the reply holds more than " + std::to_string(limits_.maxReferences)
                          + " references");
        if (ids_.size() >= limits_.maxIds && ids_.find(reference) == ids_.end())
            return refuse("the reply holds more than " + std::to_string(limits_.maxIds) + " ids");
        const std::uint32_t target = nodeFor(reference);
        if (holder >= 0)
            nodes_[static_cast<std::size_t>(holder)].targets.push_back(target);
        else
            topTargets_.push_back(target);
        // The runtime copies a value it has read already at once; one it has
        // not read yet is copied when the reply is resolved, after the end
        // of the root, which is judged as a whole. Until then a reference
        // to an unknown id counts as the largest value read so far, in case
        // the runtime matches it to one the scanner did not.
        Node& value = nodes_[target];
        if (!value.ended)
            ++value.earlyReferences;
        if (!charge(value.ended ? saturatingSum(value.bytes, value.knownExtra) : largestEnded_))
            return false;
    }
    if (namespacesInScope_ + namespaces_ > limits_.maxNamespacesInScope)
        return refuse("more than " + std::to_string(limits_.maxNamespacesInScope)
                      + " namespace declarations are in scope at once");
    state_ = State::Text;
    if (empty) {
        if (node >= 0) {
            nodes_[static_cast<std::size_t>(node)].bytes = offset_ + 1 - tagStart_;
            if (!closeNode(static_cast<std::uint32_t>(node)))
                return false;
        }
        if (depth_ == 0)
            return judgeWhole();
        return true;
    }
    ++depth_;
    if (node >= 0 || namespaces_ > 0) {
        frames_.push_back(Frame{depth_, tagStart_, node, namespaces_});
        namespacesInScope_ += namespaces_;
    }
    return true;
}

bool ReplyScanner::endElement()
{
    state_ = State::Text;
    if (depth_ == 0)
        return true; // an end without a start: the runtime fails on it
    if (!frames_.empty() && frames_.back().depth == depth_) {
        const Frame frame = frames_.back();
        frames_.pop_back();
        namespacesInScope_ -= frame.namespaces;
        if (frame.node >= 0) {
            nodes_[static_cast<std::size_t>(frame.node)].bytes = offset_ + 1 - frame.start;
            if (!closeNode(static_cast<std::uint32_t>(frame.node)))
                return false;
        }
    }
    if (--depth_ == 0)
        return judgeWhole();
    return true;
}

bool ReplyScanner::closeNode(std::uint32_t index)
{
    Node& node = nodes_[index];
    node.ended = true;
    std::uint64_t extra = 0;
    for (std::uint32_t target : node.targets) {
        const Node& value = nodes_[target];
        if (value.ended && target != index)
            extra = saturatingSum(extra, saturatingSum(value.bytes, value.knownExtra));
    }
    for (std::uint32_t child : node.children)
        extra = saturatingSum(extra, nodes_[child].knownExtra);
    node.knownExtra = extra;
    const std::uint64_t cost = saturatingSum(node.bytes, extra);
    largestEnded_ = std::max(largestEnded_, cost);
    // The references that came before the value may be copied as soon as
    // the runtime has read it; they are charged now, in full.
    return charge(saturatingProduct(node.earlyReferences, cost));
}

bool ReplyScanner::refuseChain()
{
    return refuse("its references chain more than " + std::to_string(limits_.maxReferenceDepth)
                  + " deep");
}

/// The whole reply is in: every reference's copy is known. A value's cost is
/// its bytes plus the copies that its references, and those of the values
/// nested in it, put into it; a depth-first walk in post-order computes it
/// for each value once, and finds chains too deep and cycles.
bool ReplyScanner::judgeWhole()
{
    complete_ = true;
    const std::size_t count = nodes_.size();
    std::vector<std::uint64_t> cost(count, 0);
    std::vector<unsigned int> depth(count, 0);
    enum : unsigned char { Unvisited, Open, Done };
    std::vector<unsigned char> mark(count, Unvisited);
    struct Visit
    {
        std::uint32_t node;
        std::size_t next; // index into targets, then children
    };
    std::vector<Visit> stack;
    for (std::uint32_t root = 0; root < count; ++root) {
        if (mark[root] != Unvisited)
            continue;
        stack.push_back(Visit{root, 0});
        mark[root] = Open;
        while (!stack.empty()) {
            Visit& visit = stack.back();
            const Node& node = nodes_[visit.node];
            if (!node.declared)
                return refuse("a reference names an id that the reply does not hold");
            const std::size_t edges = node.targets.size() + node.children.size();
            if (visit.next < edges) {
                const std::uint32_t next = visit.next < node.targets.size()
                                               ? node.targets[visit.next]
                                               : node.children[visit.next - node.targets.size()];
                ++visit.next;
                if (mark[next] == Open)
                    return refuse("its references form a cycle");
                if (mark[next] == Unvisited) {
                    mark[next] = Open;
                    stack.push_back(Visit{next, 0});
                }
                continue;
            }
            std::uint64_t total = node.bytes;
            unsigned int deepest = 0;
            for (std::uint32_t target : node.targets) {
                total = saturatingSum(total, cost[target]);
                deepest = std::max(deepest, depth[target] + 1);
            }
            for (std::uint32_t child : node.children) {
                total = saturatingSum(total, cost[child] - nodes_[child].bytes);
                deepest = std::max(deepest, depth[child]);
            }
            cost[visit.node] = total;
            depth[visit.node] = deepest;
            mark[visit.node] = Done;
            if (deepest > limits_.maxReferenceDepth)
                return refuseChain();
            stack.pop_back();
        }
    }
    std::uint64_t copied = 0;
    for (const Node& node : nodes_) {
        for (std::uint32_t target : node.targets)
            copied = saturatingSum(copied, cost[target]);
    }
    for (std::uint32_t target : topTargets_) {
        copied = saturatingSum(copied, cost[target]);
        if (depth[target] + 1 > limits_.maxReferenceDepth)
            return refuseChain();
    }
    copied_ = 0;
    return charge(copied);
}

} // namespace zel::webservice::client
