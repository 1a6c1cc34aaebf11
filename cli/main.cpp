// vantor-aa: the library's operations from the command line.
#include <cstdio>
#include <new>

#include "commands.hpp"
#include "interrupt.hpp"
#include "options.hpp"
#include "output.hpp"

int main(int argc, char** argv) {
    cli::Options options;
    try {
        options = cli::parseCommandLine(argc, argv);
    } catch (const cli::UsageError& e) {
        std::fprintf(stderr, "vantor-aa: %s\nTry 'vantor-aa help'.\n", e.what());
        return cli::kUsageStatus;
    }
    if (options.command == cli::Command::Help) {
        std::fputs(cli::usage(options.help_topic).c_str(), stdout);
        return 0;
    }
    // Installed after parsing and help, so until here a signal simply ends the process.
    cli::installInterruptHandlers();
    cli::Output out(options.json);
    try {
        const int status = cli::runCommand(options, out);
        // Reached only when the command did not throw. Otherwise out.fail takes its place and
        // supplies the exit status, with running out of memory turned into a library error first.
        out.finish();
        return status;
    } catch (const vantor_aa::error& e) {
        return out.fail(e);
    } catch (const std::bad_alloc&) {
        return out.fail(vantor_aa::error(AA_ERR_OUT_OF_MEMORY, "out of memory"));
    }
}
