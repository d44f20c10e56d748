#include "device/Discovery_Pinetron.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace {

constexpr char kRequestText[] = "PDVRDVRSERARCH";

// The value's leading decimal digits as a number; 0 when there are none.
int leadingNumber(std::string_view value)
{
    long long v = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            break;
        v = std::min<long long>(v * 10 + (c - '0'), 0x7FFFFFFF);
    }
    return static_cast<int>(v);
}

// Keys are matched in any letter case: the answer is lowered once, by table, so the scans below
// run on plain bytes. Lowering keeps every byte where it was, so a value found in the lowered
// text is read from the same place of the answer as the recorder sent it.
std::string loweredAnswer(const char* text, std::size_t size)
{
    static const auto kLower = [] {
        std::array<char, 256> table{};
        for (int c = 0; c < 256; ++c)
            table[static_cast<std::size_t>(c)] =
                static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return table;
    }();
    std::string out(size, '\0');
    std::transform(text, text + size, out.begin(),
                   [](char c) { return kLower[static_cast<unsigned char>(c)]; });
    return out;
}

template <std::size_t N> void setFindText(char (&field)[N], std::string_view text)
{
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    if (n > 0) // an empty view may hold no pointer at all
        std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

} // namespace

CDiscovery_Pinetron::CDiscovery_Pinetron(BroadcastOptions options) : m_options(std::move(options))
{
    std::memcpy(m_request.data(), kRequestText, sizeof kRequestText);
}

CDiscovery_Pinetron::~CDiscovery_Pinetron()
{
    Stop();
}

bool CDiscovery_Pinetron::Init(int port, FoundCallback callback)
{
    Stop(); // a second Init replaces the first sets instead of leaking them
    BroadcastOptions second = m_options;
    if (second.targetPort)
        ++second.targetPort;
    m_first = std::make_unique<CBroadcastSocket>(port, m_options);
    m_second = std::make_unique<CBroadcastSocket>(port + 1, second);
    m_callback = std::move(callback);
    return true;
}

bool CDiscovery_Pinetron::Start()
{
    if (!m_first || !m_second)
        return false;
    const auto handler = [this](void* data, int length, const std::string& sender) {
        onDatagram(data, length, sender);
    };
    m_first->SetCallback(handler);
    m_second->SetCallback(handler);
    m_first->Open();
    m_second->Open();
    const int length = static_cast<int>(sizeof kRequestText - 1);
    m_first->Send(m_request.data(), length);
    m_second->Send(m_request.data(), length);
    return true;
}

bool CDiscovery_Pinetron::Stop()
{
    if (!m_first)
        return false;
    m_first->Stop();
    m_first.reset();
    if (!m_second)
        return false;
    m_second->Stop();
    m_second.reset();
    return true;
}

bool CDiscovery_Pinetron::ParseAnswer(const void* data, int length, const std::string& sender,
                                      FINDSTREAM* record)
{
    if (!data || length <= 0 || !record)
        return false;
    const char* text = static_cast<const char*>(data);
    const std::string lowered =
        loweredAnswer(text, strnlen(text, static_cast<std::size_t>(length)));
    const std::string_view answer = lowered;
    const std::string_view sent(text, lowered.size());

    *record = FINDSTREAM{};
    SetFindText(record->ip, sender);
    record->modelGroup = 1;
    bool found = false;

    std::size_t at = 0;
    while (at < answer.size()) {
        std::size_t end = answer.find('\n', at);
        if (end == std::string_view::npos)
            end = answer.size();
        const std::string_view line = answer.substr(at, end - at);
        at = end + 1;
        if (line.empty())
            continue; // runs of line ends make no lines
        const std::size_t colon = line.find(':');
        // The value follows ": "; a line that ends at the colon has an empty one.
        const std::string_view value = colon == std::string_view::npos || colon + 2 > line.size()
                                           ? std::string_view()
                                           : line.substr(colon + 2);
        const auto has = [line](std::string_view key) {
            return line.find(key) != std::string_view::npos;
        };
        if (has("hostname")) {
            found = true;
            if (colon != std::string_view::npos) {
                // The name as the recorder wrote it: an operator knows the site by it.
                std::string_view name =
                    value.empty() ? std::string_view()
                                  : sent.substr(static_cast<std::size_t>(value.data() - answer.data()),
                                                value.size());
                if (!name.empty() && name.back() == '\r')
                    name.remove_suffix(1); // the line end is no part of a name
                setFindText(record->name, name);
            }
        }
        if (has("channel-count")) {
            found = true;
            if (colon != std::string_view::npos)
                record->cameraCount = leadingNumber(value);
        }
        if (has("service-port")) {
            found = true;
            if (colon != std::string_view::npos)
                record->port = leadingNumber(value);
        }
        if (has("alarmoutcount")) {
            found = true;
            if (colon != std::string_view::npos)
                record->relayCount = leadingNumber(value);
        }
    }
    return found;
}

void CDiscovery_Pinetron::onDatagram(void* data, int length, const std::string& sender)
{
    std::lock_guard<std::mutex> lock(m_parseLock);
    FINDSTREAM record;
    if (ParseAnswer(data, length, sender, &record) && m_callback)
        m_callback(&record);
}
