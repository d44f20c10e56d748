// Answers of the nsok, s4t and relay-box sessions, as arbitrary sequences, into their handlers
// and into the relay box's information readers, on handles without a connection.
//
// Input: records of a selector byte (nsok in either framing, s4t, relay box in either framing,
// relay-box inputs or relays information), a big-endian u16 command, a u16 payload length and
// that many bytes (cut to what is left). Each payload is copied to a buffer of its exact size, so
// the sanitizer sees any read past it.

#include "pelvar.h"
#include "pelvar/src/auxiliary/pelvar_aux.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <class T> T* record(void* h, uint32_t guard)
{
    return static_cast<T*>(dl_module_check(h, guard));
}

bool terminated(const char* text, size_t size)
{
    return std::memchr(text, 0, size) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static void* nsokHandle = pelvar_nsok_new(1);
    static void* s4tHandle = pelvar_s4t_new(1);
    static void* uboxHandle = pelvar_ubox_new(1);
    auto* nsok = record<pelvar_nsok_t>(nsokHandle, kGuardNsok);
    auto* s4t = record<pelvar_s4t_t>(s4tHandle, kGuardS4t);
    auto* ubox = record<pelvar_ubox_t>(uboxHandle, kGuardUbox);
    size_t at = 0;
    while (size - at >= 5) {
        const uint8_t selector = data[at] % 7;
        const uint16_t cmd = static_cast<uint16_t>(data[at + 1] << 8 | data[at + 2]);
        size_t len = static_cast<size_t>(data[at + 3] << 8 | data[at + 4]);
        at += 5;
        if (len > size - at)
            len = size - at;
        const std::vector<uint8_t> payload(data + at, data + at + len);
        const uint8_t* p = payload.data();
        at += len;
        switch (selector) {
        case 0:
        case 1:
            dl_nsok_answer(nsok, selector ? HNQ_FRAMING_5AA5 : HNQ_FRAMING_55AA, cmd, p, len);
            break;
        case 2:
            dl_s4t_answer(s4t, cmd, p, len);
            break;
        case 3:
        case 4:
            dl_ubox_answer(ubox, selector == 4 ? HNQ_FRAMING_5AA5 : HNQ_FRAMING_55AA, cmd, p, len);
            break;
        case 5:
            dl_ubox_read_inputs(ubox, p, len);
            break;
        default:
            dl_ubox_read_relays(ubox, p, len);
            break;
        }
        // Counts stay within the tables; every name stays terminated within its field.
        if (ubox->num_di < 0 || ubox->num_di > dl_aux::kMaxIo || ubox->num_relay < 0 ||
            ubox->num_relay > dl_aux::kMaxIo)
            std::abort();
        for (int i = 0; i < dl_aux::kMaxIo; ++i)
            if (!terminated(ubox->di_name[i], dl_aux::kNameField) ||
                !terminated(ubox->relay_name[i], dl_aux::kNameField) || ubox->di_state[i] > 1 ||
                ubox->relay_state[i] > 1)
                std::abort();
        char name[8];
        for (int i = 0; i < ubox->num_relay; ++i)
            if (pelvar_ubox_get_relay(uboxHandle, i, nullptr, name, sizeof name) != 0 ||
                !terminated(name, sizeof name))
                std::abort();
    }
    return 0;
}
