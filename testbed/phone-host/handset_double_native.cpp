/*
 * Backs the harness's handset commands with one in-process SimHandset on the simulated HID bus.
 * The functions reach it through Handset(), which builds it on first use, and faults are set on
 * the bus under its interface ID.
 */
#include "handset_double.h"

#include <memory>

#include "key_commands.h"
#include "output.h"
#include "testbed/handset/sim_handset.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_hid.h"

namespace {

std::unique_ptr<SimHandset> handset;

SimHandset& Handset()
{
    if (!handset)
        handset.reset(new SimHandset());
    return *handset;
}

} // namespace

const char* const kDoubleClearedNote = "";
const char* const kDoubleFaultUsage = "usage: fault write N | fault read | fault clear";
// The sim would go on failing every later write.
const bool kDoubleWriteFaultSpends = true;

bool DoublePlugged()
{
    return Handset().Plugged();
}

void PlugDouble()
{
    Handset().Plug();
    Say("handset plugged in (interface %d)", Handset().Interface());
}

void UnplugDouble()
{
    Handset().Unplug();
}

void DropDouble()
{
    // Destroying the SimHandset unplugs it. A later command would build a fresh one, with an empty
    // model.
    handset.reset();
}

HandsetView LookAtDouble()
{
    HandsetView view;
    SimHandset& phone = Handset();
    view.handset = phone.Model().State(phone.Plugged());
    // The harness never reads the records; without this they would pile up
    // for as long as the session runs.
    phone.ClearRecords();
    view.open = view.handset.plugged && sim::OpenHandleCount(phone.Interface()) > 0;
    return view;
}

bool DoubleRefuses(const std::vector<std::string>&)
{
    return false;
}

void FailDoubleWrite(unsigned n)
{
    Say("fault set: output write %u from now fails, once", n);
    // The bus takes the number of writes to let through first: n = 1 passes 0, so the next write
    // fails. n must be at least 1, as 0 would pass -1, the value that lifts the fault.
    sim::FailWritesAfter(Handset().Interface(), int(n) - 1);
}

void FailDoubleRead()
{
    Say("fault set: the next input read fails, once");
    sim::FailNextRead(Handset().Interface());
}

void ClearDoubleWriteFault()
{
    sim::FailWritesAfter(Handset().Interface(), -1);
}

void SendHandsetKeys(uint16_t pattern, unsigned delayMs)
{
    // SendKeys wants a point in time, not a delay.
    Handset().SendKeys(pattern, sim::NowMs() + delayMs);
}

void SendHandsetReport(const std::vector<uint8_t>& report)
{
    Handset().SendRaw(report);
}
