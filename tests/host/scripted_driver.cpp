/*
 * Records each device-control transfer the platform hosts pass to Serve and answers it in place.
 * Answers come from the queued script first, then from the responder, and otherwise from a
 * default-constructed Answer. The script, responder and record list are shared state behind one
 * mutex, so tests should call Reset before scripting a new exchange.
 */
#include "scripted_driver.h"

#include <string.h>

#include <deque>
#include <mutex>

namespace driver {
namespace {

std::mutex g_mutex;
std::deque<Answer> g_script;
std::function<Answer(const Transfer &)> g_responder;
std::vector<Transfer> g_transfers;

} // namespace

void Reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_script.clear();
    g_responder = nullptr;
    g_transfers.clear();
}

void Script(std::initializer_list<Answer> answers) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_script.insert(g_script.end(), answers.begin(), answers.end());
}

void Script(const Answer &answer) { Script({answer}); }

void SetResponder(std::function<Answer(const Transfer &)> responder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_responder = std::move(responder);
}

std::vector<Transfer> Transfers() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_transfers;
}

std::vector<uint32_t> Codes() {
    std::vector<uint32_t> codes;
    for (const Transfer &t : Transfers())
        codes.push_back(t.code);
    return codes;
}

bool Serve(void *block, uint32_t inLength, uint32_t outLength) {
    // A slot is pointer-wide: 4 bytes in a 32-bit form, 8 in a 64-bit one; the rest of each 64-bit
    // slot stays zero from the value-initialisation above.
    const size_t slotSize = sizeof(void *);
    Transfer transfer = {};
    for (int i = 0; i < 8; ++i) {
        memcpy(&transfer.slot[i], static_cast<char *>(block) + i * slotSize, slotSize);
    }
    transfer.code = static_cast<uint32_t>(transfer.slot[0]);
    transfer.inLength = inLength;
    transfer.outLength = outLength;

    // Used as it stands (success, slot 1 = 1) when neither the script nor a responder supplies an
    // answer.
    Answer answer;
    std::function<Answer(const Transfer &)> responder;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_transfers.push_back(transfer);
        if (!g_script.empty()) {
            answer = g_script.front();
            g_script.pop_front();
        } else {
            responder = g_responder;
        }
    }
    // The responder runs after the lock is released, so it may call Script or Transfers without
    // deadlocking on the non-recursive mutex.
    if (responder) answer = responder(transfer);
    if (!answer.ok) return false;
    // Only the first slotSize bytes of slot1 are written, into slot 1; slot 0 and the rest of the
    // block keep what the library sent.
    memcpy(static_cast<char *>(block) + slotSize, &answer.slot1, slotSize);
    return true;
}

} // namespace driver
