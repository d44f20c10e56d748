#pragma once

// The simulated recorder's request log read back as records: which command arrived on which
// connection, with what payload, after how many answers had gone out on that connection.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace zux2test {

struct CSimRequest
{
    int conn = 0;
    int command = -1;
    int answers = 0;     // answers sent on the connection when the request arrived
    int dataAnswers = 0; // of them, answers to data requests (playback)
    std::vector<uint8_t> payload;

    uint32_t be32(size_t at) const
    {
        if (at + 4 > payload.size())
            return 0;
        return uint32_t(payload[at]) << 24 | uint32_t(payload[at + 1]) << 16 |
               uint32_t(payload[at + 2]) << 8 | payload[at + 3];
    }
    uint32_t le32(size_t at) const
    {
        if (at + 4 > payload.size())
            return 0;
        return uint32_t(payload[at + 3]) << 24 | uint32_t(payload[at + 2]) << 16 |
               uint32_t(payload[at + 1]) << 8 | payload[at];
    }
};

inline bool simLogField(const std::string& line, const char* key, std::string& value)
{
    const std::string k = std::string("\"") + key + "\": ";
    const size_t at = line.find(k);
    if (at == std::string::npos)
        return false;
    size_t from = at + k.size();
    size_t to = from;
    if (line[from] == '"') {
        to = line.find('"', ++from);
    } else {
        while (to < line.size() && line[to] != ',' && line[to] != '}')
            ++to;
    }
    value = line.substr(from, to - from);
    return true;
}

// The requests of the log (lines with a command and an answer count), in arrival order.
inline std::vector<CSimRequest> simRequests(const std::vector<std::string>& log)
{
    std::vector<CSimRequest> out;
    for (const std::string& line : log) {
        std::string cmd, answers, conn, payload;
        if (!simLogField(line, "command", cmd) || !simLogField(line, "answers", answers))
            continue;
        CSimRequest r;
        r.command = std::atoi(cmd.c_str());
        r.answers = std::atoi(answers.c_str());
        std::string data;
        if (simLogField(line, "data_answers", data))
            r.dataAnswers = std::atoi(data.c_str());
        if (simLogField(line, "conn", conn))
            r.conn = std::atoi(conn.c_str());
        if (simLogField(line, "payload", payload))
            for (size_t i = 0; i + 1 < payload.size(); i += 2)
                r.payload.push_back(
                    static_cast<uint8_t>(std::strtoul(payload.substr(i, 2).c_str(), nullptr, 16)));
        out.push_back(std::move(r));
    }
    return out;
}

inline std::vector<CSimRequest> simRequestsOf(const std::vector<CSimRequest>& all, int command)
{
    std::vector<CSimRequest> out;
    for (const CSimRequest& r : all)
        if (r.command == command)
            out.push_back(r);
    return out;
}

} // namespace zux2test
