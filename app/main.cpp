#include "ais/ais_parser.h"
#include "app/brinecast.h"
#include "app/clock.h"
#include "app/debug_line.h"
#include "app/fatal.h"
#include "app/intake.h"
#include "app/net_inputs.h"
#include "app/options.h"
#include "app/pipeline.h"
#include "app/program_directory.h"
#include "app/serial_input.h"
#include "app/stop_signal.h"
#include "export/export_settings.h"
#include "export/export_report.h"
#include "export/export_thread.h"
#include "net/Exception.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

namespace {

void reportToStderr(const char* text) { std::fputs(text, stderr); }

int run(int argc, char** argv) {
    // A diagnostics reader that goes away (a restarted logger, "| head") must
    // not end forwarding: its writes fail with EPIPE and are lost instead.
    std::signal(SIGPIPE, SIG_IGN);
    if (ProcessParameters(argc, argv)) return 255;

    path = ProgramDirectory(argv[0]);

    // The threads started below (the forwarder's name renewal, the export)
    // never take a stop signal: it must end the main thread's wait.
    BlockStopSignals();
    try {
        AISBrinecast = new Brinecast(Outgoing, OutgoingCount, static_cast<unsigned>(params.downsampling));
    } catch (const std::system_error& e) {
        // Made now, not at the first send: a destination without a socket
        // would lose everything without a word.
        std::fprintf(stderr, "Can't open socket for destination %s\n", e.what());
        return 255;
    }
    Parser = new AISParser();

    // The snapshot is on before the first line is read, so no vessel is missed.
    SetExportReporter(reportToStderr);
    exportKmlFile = exportTime != 0;
    pthread_t worker;
    if (pthread_create(&worker, nullptr, Worker, nullptr) != 0) {
        std::perror("Master Thread");
        return 255;
    }
    pthread_detach(worker);

    // Standard input waits for its destinations, so that a file reaches a
    // slow one whole; a live input never does, and is stopped by a signal.
    const bool live = params.mode != 'i';
    AISBrinecast->SetLive(live);
    if (live) {
        CatchStopSignals();
    } else {
        UnblockStopSignals();
    }
    NetLoopControl control;
    control.stop = &StopRequested();
    SerialTiming timing;
    timing.stop = &StopRequested();
    switch (params.mode) {
        case 'i':
            if (params.debug) DebugLine("Start in <stdin> mode\n");
            ReadStandardInput(0);
            FlushDebugLines();  // what -G lost, when no later line says it
            // Every datagram has left or been given up by now: say what a
            // stalled destination lost, which a run would otherwise hide.
            AISBrinecast->ReportTotalLosses();
            // Stop the export thread before the objects it uses go away, then
            // leave a file with every vessel heard.
            StopExport();
            if (exportTime != 0) FillKml();
            std::fflush(stdout);
            return 0;
        case 'r':
            if (params.debug) DebugLine("Start in serial mode\n");
            doSerial(params.device, params.baud, timing);
            break;
        case 't':
            RunTcpClient(control);
            break;
        case 'u':
            RunUdpListener(control);
            break;
    }
    if (StopRequested()) {
        // What the destinations are owed, without waiting for any of them,
        // then the end the signal asked for.
        AISBrinecast->ReportLossesAtStop();
        FlushDebugLines();
        EndAsStopSignalAsks();
    }
    FatalExit();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.ToString().c_str());
    } catch (const std::bad_alloc&) {
        std::fputs("Out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Fatal error: %s\n", e.what());
    }
    FatalExit();
}
