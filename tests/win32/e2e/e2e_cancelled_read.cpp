// A report that arrives just as a read times out is neither lost nor
// delivered twice. Each report is aimed at the moment the plug-in's read
// gives up (predicted from the last delivery and the display updates), and
// the aim follows what happened: a report the read still took moves the next
// one later, a report left for the next read moves it earlier, so the aim
// stays on the edge, where the wait has timed out and the read is being
// cancelled. Every report carries a sequence number in its bytes 0 and 3,
// which the plug-in logs.
#include "tests/support/win32/e2e_rig.h"

namespace {

const int kReports = 300;
const double kPauseMs = 50;    // after every tick
const double kReadMs = 100;    // the read's time-out
const double kRecordMs = 10;   // after every record
const double kSameReadMs = 25; // delivered this soon after sending: by the read aimed at
const double kStepMs = 0.25;

const char kReceived[] = "Philips 1511: REPORT_IN received: ";

// The sequence number in a REPORT_IN line, -1 if it is not one.
int SequenceOf(const std::string& line)
{
    if (line.compare(0, sizeof kReceived - 1, kReceived) != 0)
        return -1;
    unsigned b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    if (sscanf(line.c_str() + sizeof kReceived - 1, "%x %x %x %x", &b0, &b1, &b2, &b3) != 4)
        return -1;
    return int(b0 | (b3 << 8));
}

std::vector<uint8_t> Report(int sequence)
{
    // Press and release in turn, so the key side sees plain presses.
    return KeyBytes(sequence % 2 == 0 ? 0x0100 : 0x0000, uint8_t(sequence & 0xFF), uint8_t(sequence >> 8));
}

// The delivery line of report sequence, looked for from line from on.
long WaitDelivery(const Rig& rig, int sequence, size_t from)
{
    long found = -1;
    WaitFor(
        [&] {
            for (size_t i = from; i < rig.LineCount(); ++i) {
                if (SequenceOf(rig.Line(i).text) == sequence) {
                    found = long(i);
                    return true;
                }
            }
            return false;
        },
        1000);
    return found;
}

void RunChecks(const char* dll)
{
    Rig rig;
    if (!rig.Start(dll)) {
        rig.Finish();
        return;
    }
    if (!PlugHandset() || !rig.StartConnected()) {
        rig.Finish();
        return;
    }
    size_t firstLine = rig.LineCount();
    size_t firstKey = rig.KeyCount();

    // The first report into a waiting read, to start the chain.
    int closing = WaitClosing(RecordCount(), 2000);
    SleepUntil(GetRecord(closing).timeMs + 30);
    PushReport(Report(0));
    long last = WaitDelivery(rig, 0, firstLine);
    if (!EXPECT(last >= 0, "the first report arrives")) {
        rig.Finish();
        return;
    }

    double aim = 0; // ms after the predicted time-out
    int sameRead = 0, nextRead = 0, lost = 0;
    double lowestAim = 0, highestAim = 0;
    for (int k = 1; k < kReports; ++k) {
        double deliveredAt = rig.Line(size_t(last)).timeMs;
        int records = RecordCount();
        // After the delivery: the pause, then perhaps a display update, then the read.
        SleepUntil(deliveredAt + kPauseMs + 30);
        double readStart = deliveredAt + kPauseMs;
        int lead = -1;
        for (int i = records; i < RecordCount(); ++i)
            if (IsLeadIn(GetRecord(i)) && GetRecord(i).timeMs > deliveredAt)
                lead = i;
        if (lead >= 0) {
            int end = WaitClosing(lead, 1000);
            if (end < 0)
                break;
            readStart = GetRecord(end).timeMs + kRecordMs;
        }
        SleepUntil(readStart + kReadMs + aim);
        double sentAt = PushReport(Report(k));
        long line = WaitDelivery(rig, k, size_t(last + 1));
        if (line < 0) {
            ++lost;
            break;
        }
        bool same = rig.Line(size_t(line)).timeMs - sentAt < kSameReadMs;
        (same ? sameRead : nextRead)++;
        aim += same ? kStepMs : -kStepMs;
        lowestAim = aim < lowestAim ? aim : lowestAim;
        highestAim = aim > highestAim ? aim : highestAim;
        last = line;
    }
    EXPECT(lost == 0, "every report was delivered (%d lost)", lost);

    // The whole stream, in order, each once.
    Sleep(300);
    std::vector<int> seen;
    int badLength = 0, repeated = 0;
    for (size_t i = firstLine; i < rig.LineCount(); ++i) {
        std::string text = rig.Line(i).text;
        int sequence = SequenceOf(text);
        if (sequence >= 0)
            seen.push_back(sequence);
        badLength += text.find("REPORT_IN unexpected length") != std::string::npos;
        repeated += text.find("ignoring repeated code") != std::string::npos;
    }
    int outOfPlace = 0;
    for (size_t i = 0; i < seen.size(); ++i)
        outOfPlace += seen[i] != int(i);
    EXPECT(seen.size() == size_t(kReports) && outOfPlace == 0,
           "the plug-in read reports 0 to %d once each, in order (%u read, %d out of place)", kReports - 1,
           unsigned(seen.size()), outOfPlace);
    EXPECT(badLength == 0 && repeated == 0, "no short read, no repeated code (%d, %d)", badLength, repeated);

    int presses = 0, releases = 0, others = 0;
    for (size_t i = firstKey; i < rig.KeyCount(); ++i) {
        KeyEvent e = rig.Key(i);
        if (e.key == 1 && e.state == 1)
            ++presses;
        else if (e.key == 1 && e.state == 0)
            ++releases;
        else
            ++others;
    }
    EXPECT(presses == kReports / 2 && releases == kReports / 2 && others == 0,
           "the host heard %d presses and %d releases of key 1 (%d other events)", presses, releases, others);

    // The aim must have straddled the time-out for the test to mean anything.
    EXPECT(sameRead >= kReports / 10 && nextRead >= kReports / 10,
           "reports taken by the read aimed at: %d, left for the next read: %d", sameRead, nextRead);
    printf("  measured: aim moved between %+.2f and %+.2f ms of the predicted time-out\n", lowestAim, highestAim);
    rig.Finish();
}

} // namespace

const TestProgram testProgram = {"e2e_cancelled_read", "PLUGIN.dll", false, RunChecks};
