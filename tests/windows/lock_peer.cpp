// The second process of the Windows lock tests. It loads vantordec.dll like
// any host, so DllMain attaches it to the session's lock.
//
//   lock_peer hold HELD_EVENT
//       takes the session's mutex directly, sets HELD_EVENT, and keeps it
//       until the process is ended
//   lock_peer call FIXTURE READY_EVENT GO_EVENT TABLE SLOT
//       makes a decoder object, sets READY_EVENT, waits for GO_EVENT, then
//       decodes the fixture's first access unit and records the call
//   lock_peer loop FIXTURE ROUNDS TABLE SLOT
//       decodes the whole fixture ROUNDS times, counting the calls that did
//       not return 1 and the longest call
#include "vantordec.h"
#include "tests/support/test_support.h"
#include "tests/windows/lock_peer_protocol.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

LONGLONG Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

HANDLE OpenNamedEvent(const char *name) { return OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name); }

PeerRecord *OpenRecord(const char *table, const char *slot) {
    HANDLE m = OpenFileMappingA(FILE_MAP_WRITE, FALSE, table);
    if (!m) return nullptr;
    auto *t = static_cast<PeerTable *>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, sizeof(PeerTable)));
    const int i = std::atoi(slot);
    return t && i >= 0 && i < kMaxPeers ? &t->peers[i] : nullptr;
}

int Hold(const char *heldEvent) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kSessionMutexName);
    HANDLE held = OpenNamedEvent(heldEvent);
    if (!mutex || !held) return 2;
    const DWORD w = WaitForSingleObject(mutex, 15000);
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) return 3;
    SetEvent(held);
    Sleep(INFINITE);
    return 0;
}

int CallOnGo(const char *fixture, const char *ready, const char *go, PeerRecord *rec) {
    const std::vector<vtest::Bytes> units = vtest::ReadAccessUnits(fixture);
    HANDLE readyEvent = OpenNamedEvent(ready);
    HANDLE goEvent = OpenNamedEvent(go);
    if (units.empty() || !readyEvent || !goEvent || !rec) return 2;
    unsigned short width = 0, height = 0;
    CVantorDec dec;
    if (dec.GetInfo(const_cast<unsigned char *>(units[0].data()), units[0].size(), &width, &height,
                    nullptr) != 1)
        return 4;
    std::vector<unsigned char> picture(size_t(width) * height * 3);
    SetEvent(readyEvent);
    WaitForSingleObject(goEvent, INFINITE);
    rec->start = Now();
    rec->result = dec.AVC_Decoder(COLOR_SPACE_BGR24, const_cast<unsigned char *>(units[0].data()),
                                  units[0].size(), picture.data(), &width, &height, 0);
    rec->end = Now();
    InterlockedExchange(&rec->done, 1);
    return rec->result == 1 ? 0 : 5;
}

int Loop(const char *fixture, int rounds, PeerRecord *rec) {
    const std::vector<vtest::Bytes> units = vtest::ReadAccessUnits(fixture);
    if (units.empty() || !rec) return 2;
    std::vector<unsigned char> picture;
    for (int round = 0; round < rounds; ++round) {
        CVantorDec dec;
        unsigned short width = 0, height = 0;
        if (dec.GetInfo(const_cast<unsigned char *>(units[0].data()), units[0].size(), &width,
                        &height, nullptr) != 1) {
            ++rec->failedCalls;
            continue;
        }
        picture.resize(size_t(width) * height * 3);
        const unsigned short w = width, h = height;
        for (const vtest::Bytes &u : units) {
            width = w;
            height = h;
            const LONGLONG t0 = Now();
            const int r = dec.AVC_Decoder(COLOR_SPACE_BGR24, const_cast<unsigned char *>(u.data()),
                                          u.size(), picture.data(), &width, &height, 0);
            const LONGLONG took = Now() - t0;
            if (took > rec->longestCall) rec->longestCall = took;
            ++rec->calls;
            if (r != 1) ++rec->failedCalls;
        }
    }
    InterlockedExchange(&rec->done, 1);
    return rec->failedCalls == 0 ? 0 : 5;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && !std::strcmp(argv[1], "hold")) return Hold(argv[2]);
    if (argc == 7 && !std::strcmp(argv[1], "call"))
        return CallOnGo(argv[2], argv[3], argv[4], OpenRecord(argv[5], argv[6]));
    if (argc == 6 && !std::strcmp(argv[1], "loop"))
        return Loop(argv[2], std::atoi(argv[3]), OpenRecord(argv[4], argv[5]));
    return 1;
}
