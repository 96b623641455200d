/*
 * Parses a SOAP message and checks its content against what a test expects. SoapMessage::parse()
 * finds the Envelope, Header and Body, and the helpers resolve prefixes to namespace URIs, so most
 * comparisons do not depend on the prefixes a sender chose. An Expected tree, built with leaf()
 * and record(), is compared by matches(), which recurses and reports the path of the first
 * difference. Node handles point into the parsed document, so they are usable only while a
 * SoapMessage that holds it is alive.
 */
#include <zel/testing/SoapRequest.h>

#include <zel/testing/Soap.h>

#include <cstring>
#include <stdexcept>

namespace zel::testing {

namespace {

constexpr std::string_view xmlNamespace = "http://www.w3.org/XML/1998/namespace";

// No colon gives an empty prefix. For an element that means the default namespace, for an
// attribute no namespace at all.
std::string_view prefixOf(std::string_view qualifiedName)
{
    const auto colon = qualifiedName.find(':');
    return colon == std::string_view::npos ? std::string_view{} : qualifiedName.substr(0, colon);
}

std::string_view localOf(std::string_view qualifiedName)
{
    const auto colon = qualifiedName.find(':');
    return colon == std::string_view::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

// The URI bound to `prefix` (empty: the default namespace) in scope at `node`.
std::string resolvePrefix(pugi::xml_node node, std::string_view prefix)
{
    // The prefix "xml" is bound by the XML namespace standard itself and needs no declaration in
    // the document.
    if (prefix == "xml")
        return std::string(xmlNamespace);
    const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    // The walk goes outwards, so the innermost declaration wins. An empty one (xmlns="") also ends
    // it and gives no namespace; a prefix that is declared nowhere gives the same empty result.
    for (pugi::xml_node n = node; n; n = n.parent())
        if (const pugi::xml_attribute declaration = n.attribute(attribute.c_str()))
            return declaration.value();
    return {};
}

std::string attributeNamespace(pugi::xml_node owner, pugi::xml_attribute attribute)
{
    const std::string_view prefix = prefixOf(attribute.name());
    // The default namespace does not apply to attributes, so an empty prefix must not reach
    // resolvePrefix(), which would look up xmlns.
    return prefix.empty() ? std::string{} : resolvePrefix(owner, prefix);
}

// The path is built from the node outwards, with local names only, as in "/Envelope/Body/Login".
// It has no positions, so siblings of the same name share a path. A null node gives "/".
std::string pathOf(pugi::xml_node node)
{
    std::string path;
    for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent())
        path = "/" + localName(n) + path;
    return path.empty() ? "/" : path;
}

std::string quoted(const Element& element)
{
    return "{" + element.namespaceUri + "}" + element.localName;
}

bool isSoapEnvelopeNamespace(std::string_view uri)
{
    return uri == ns::soap11Envelope || uri == ns::soap12Envelope;
}

bool isXsiNamespace(std::string_view uri)
{
    constexpr std::string_view start = "http://www.w3.org/";
    constexpr std::string_view end = "/XMLSchema-instance";
    // Accepts whatever stands between start and end, so the namespaces of different schema years
    // match. The length test comes first because it keeps the subtraction in the second substr()
    // from wrapping around.
    return uri.size() > start.size() + end.size() && uri.substr(0, start.size()) == start
           && uri.substr(uri.size() - end.size()) == end;
}

// Returns the first direct child with this name and namespace, whatever its prefix, or a null
// node.
pugi::xml_node childElement(pugi::xml_node parent, std::string_view uri, std::string_view name)
{
    for (pugi::xml_node child : parent.children())
        if (child.type() == pugi::node_element && localName(child) == name
            && namespaceUri(child) == uri)
            return child;
    return {};
}

} // namespace

std::string namespaceUri(pugi::xml_node node)
{
    return resolvePrefix(node, prefixOf(node.name()));
}

std::string localName(pugi::xml_node node)
{
    return std::string(localOf(node.name()));
}

// Joins the element's own text and CDATA pieces and leaves out the text of its descendants:
// <a>x<b>y</b>z</a> gives "xz".
std::string text(pugi::xml_node node)
{
    std::string content;
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            content += child.value();
    return content;
}

Element describe(pugi::xml_node node)
{
    return Element{namespaceUri(node), localName(node), text(node), node};
}

// Only element children count; text, comments and processing instructions are skipped.
std::vector<Element> children(pugi::xml_node node)
{
    std::vector<Element> elements;
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element)
            elements.push_back(describe(child));
    return elements;
}

SoapMessage SoapMessage::parse(std::string_view xml)
{
    SoapMessage message;
    // The handles kept in the message point into this document. Shared ownership lets copies of
    // the message use the same document and keeps it until the last copy is gone.
    message.document_ = std::make_shared<pugi::xml_document>();
    // Whitespace text is kept: a leaf's blanks are content, and blanks between
    // elements are something a test wants to see.
    const pugi::xml_parse_result parsed = message.document_->load_buffer(
        xml.data(), xml.size(),
        pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration, pugi::encoding_utf8);
    if (!parsed)
        throw std::runtime_error(std::string("SOAP message is not well-formed XML: ")
                                 + parsed.description() + " at offset "
                                 + std::to_string(parsed.offset));
    // The XML declaration is kept as a node of its own, so the root must be asked for as the
    // document's element, not as its first child.
    message.envelope_ = message.document_->document_element();
    const std::string envelopeUri = namespaceUri(message.envelope_);
    if (localName(message.envelope_) != "Envelope" || !isSoapEnvelopeNamespace(envelopeUri))
        throw std::runtime_error("SOAP message root is {" + envelopeUri + "}"
                                 + localName(message.envelope_) + ", not a SOAP Envelope");
    // Header and Body are looked up in the Envelope's own namespace, so a SOAP 1.2 Body inside a
    // 1.1 Envelope counts as missing. A Header is optional and stays a null node when absent.
    message.header_ = childElement(message.envelope_, envelopeUri, "Header");
    message.body_ = childElement(message.envelope_, envelopeUri, "Body");
    if (!message.body_)
        throw std::runtime_error("SOAP Envelope has no Body");
    return message;
}

// The first element in the Body, past blanks and comments, or a null node if there is none.
// Further elements are not noticed here; isOperation() counts them.
pugi::xml_node SoapMessage::operation() const
{
    for (pugi::xml_node child : body_.children())
        if (child.type() == pugi::node_element)
            return child;
    return {};
}

// Lists the declarations on the Envelope element itself, in document order and with an empty
// prefix for the default namespace. Those made further down are not included.
std::vector<NamespaceDeclaration> SoapMessage::envelopeNamespaces() const
{
    std::vector<NamespaceDeclaration> declarations;
    for (pugi::xml_attribute attribute : envelope_.attributes()) {
        const std::string_view name = attribute.name();
        if (name == "xmlns")
            declarations.push_back({{}, attribute.value()});
        else if (name.substr(0, 6) == "xmlns:")
            declarations.push_back({std::string(name.substr(6)), attribute.value()});
    }
    return declarations;
}

// Setting text, even to an empty string, makes matches() treat the element as a leaf that may have
// no child elements.
Expected leaf(std::string localName, std::string text)
{
    Expected expected;
    expected.localName = std::move(localName);
    expected.text = std::move(text);
    return expected;
}

// Leaves text unset, so matches() compares the children. With an empty list the element must have
// neither child elements nor text.
Expected record(std::string localName, std::vector<Expected> children)
{
    Expected expected;
    expected.localName = std::move(localName);
    expected.children = std::move(children);
    return expected;
}

::testing::AssertionResult matches(pugi::xml_node node, const Expected& expected,
                                   std::string_view inheritedNamespace)
{
    // An expected element without a namespace of its own takes its parent's. One that sets its own
    // passes that on to its children, as the recursion below hands over wantedUri.
    const std::string wantedUri =
        expected.namespaceUri ? *expected.namespaceUri : std::string(inheritedNamespace);
    // This runs before the null check; pugixml answers for a null node with empty names and no
    // children, so the check below can still report it.
    const Element actual = describe(node);
    const std::string path = pathOf(node);
    if (!node || node.type() != pugi::node_element)
        return ::testing::AssertionFailure() << "expected {" << wantedUri << "}"
                                             << expected.localName << " but there is no element";
    if (actual.localName != expected.localName || actual.namespaceUri != wantedUri)
        return ::testing::AssertionFailure() << "at " << path << ": expected {" << wantedUri << "}"
                                             << expected.localName << ", found " << quoted(actual);

    const std::vector<Element> found = children(node);
    if (expected.text) {
        if (!found.empty())
            return ::testing::AssertionFailure()
                   << "at " << path << ": expected text \"" << *expected.text << "\", found "
                   << found.size() << " child element(s), first " << quoted(found.front());
        // The text must be equal to the last blank, since the parser keeps whitespace; " 5" does
        // not match "5".
        if (actual.text != *expected.text)
            return ::testing::AssertionFailure()
                   << "at " << path << ": expected text \"" << *expected.text << "\", found \""
                   << actual.text << "\"";
        return ::testing::AssertionSuccess();
    }

    // Whitespace counts as text here too, so a message indented between its elements fails at this
    // point.
    if (!actual.text.empty())
        return ::testing::AssertionFailure() << "at " << path << ": unexpected text \""
                                             << actual.text << "\" between child elements";
    // Children are compared by position, so order matters: expecting A, B and finding B, A fails
    // on the first child. Positions in the messages count from 1.
    for (std::size_t i = 0; i < expected.children.size(); ++i) {
        if (i >= found.size())
            return ::testing::AssertionFailure()
                   << "at " << path << ": expected child " << i + 1 << " {"
                   << expected.children[i].namespaceUri.value_or(wantedUri) << "}"
                   << expected.children[i].localName << ", but only " << found.size()
                   << " child element(s)";
        // The first failing child ends the comparison, and its result is returned unchanged
        // because it already holds the full path to the difference.
        if (auto result = matches(found[i].node, expected.children[i], wantedUri); !result)
            return result;
    }
    // The expected children have all matched by now, so the first surplus one is named: with two
    // expected and three found, it is child 3.
    if (found.size() > expected.children.size())
        return ::testing::AssertionFailure()
               << "at " << path << ": unexpected child " << expected.children.size() + 1 << " "
               << quoted(found[expected.children.size()]);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult isOperation(const SoapMessage& message, std::string_view namespaceUri,
                                       const Expected& operation)
{
    const pugi::xml_node node = message.operation();
    if (!node)
        return ::testing::AssertionFailure() << "the SOAP Body is empty";
    // operation() looks no further than the first element, so a second one in the Body has to be
    // found by counting.
    std::size_t elements = 0;
    for (pugi::xml_node child : message.body().children())
        elements += child.type() == pugi::node_element ? 1 : 0;
    if (elements != 1)
        return ::testing::AssertionFailure()
               << "the SOAP Body holds " << elements << " elements, not one";
    // The given URI serves as the inherited namespace, so it holds for the operation and
    // everything below it that sets no other.
    return matches(node, operation, namespaceUri);
}

::testing::AssertionResult declaresNamespaces(const SoapMessage& message,
                                              const std::vector<NamespaceDeclaration>& expected)
{
    const std::vector<NamespaceDeclaration> actual = message.envelopeNamespaces();
    // Vectors are compared element by element, so the order of the declarations and their prefixes
    // matter, although neither changes the meaning of the XML.
    if (actual == expected)
        return ::testing::AssertionSuccess();
    auto list = [](const std::vector<NamespaceDeclaration>& declarations) {
        std::string text;
        for (const NamespaceDeclaration& d : declarations)
            text += "\n  xmlns" + (d.prefix.empty() ? std::string() : ":" + d.prefix) + "=\""
                    + d.uri + "\"";
        return text;
    };
    return ::testing::AssertionFailure()
           << "the Envelope declares" << list(actual) << "\nexpected" << list(expected);
}

::testing::AssertionResult hasNoEncodingAttributes(const SoapMessage& message)
{
    // Walks the tree and stops at the first attribute that belongs to SOAP encoding, keeping its
    // text and path for the failure message.
    struct Finder : pugi::xml_tree_walker
    {
        std::string found;
        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() != pugi::node_element)
                return true;
            for (pugi::xml_attribute attribute : node.attributes()) {
                const std::string_view local = localOf(attribute.name());
                const std::string uri = attributeNamespace(node, attribute);
                // encodingStyle counts in any namespace, type only as xsi:type and arrayType only
                // in a SOAP encoding namespace. Plain id and href count because SOAP 1.1 encoding
                // uses them for references; an id whose prefix is bound to a URI passes.
                const bool encoding =
                    (local == "type" && isXsiNamespace(uri)) || local == "encodingStyle"
                    || (local == "arrayType"
                        && (uri == ns::soap11Encoding || uri == ns::soap12Encoding))
                    || (uri.empty() && (local == "id" || local == "href"));
                if (encoding) {
                    found = std::string(attribute.name()) + "=\"" + attribute.value() + "\" on "
                            + pathOf(node);
                    // Returning false ends the traversal, so a later find cannot replace this one.
                    return false;
                }
            }
            return true;
        }
    } finder;
    message.envelope().traverse(finder);
    // for_each() takes a non-const reference, so the node needs a variable of its own.
    pugi::xml_node envelope = message.envelope();
    if (finder.found.empty())
        finder.for_each(envelope); // traverse() skips the start node itself
    if (finder.found.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "SOAP encoding attribute " << finder.found;
}

} // namespace zel::testing
