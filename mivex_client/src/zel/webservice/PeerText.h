#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zel::webservice {

/// Text that came from a peer, made safe to show on one line. The layers
/// below the façade use it directly; programs use the same functions as the
/// exported `zel::mivex::client::PeerText`, which forwards here and says
/// what each one does.
class PeerText
{
public:
    enum class Backslash { Keep, Escape };

    static std::string oneLine(std::string_view text, const std::vector<std::string>& secrets = {},
                               std::size_t limit = 0, Backslash backslash = Backslash::Keep);
    static std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets);
    static std::size_t utf8SequenceLength(std::string_view text, std::size_t i);
    static std::string fromWire(std::string_view utf8);
};

} // namespace zel::webservice
