/*
 * Turns the command line into an Options value and holds the usage text. The arguments are walked
 * once from left to right, each flag taking its value from the argument after it. Fault switches
 * are parsed by parseFaultChange and collected in the order given. Rules that concern the final
 * values, such as the certificate and its key, are checked after the walk. Bad input ends in a
 * UsageError whose text names the option.
 */
#include "kitchen-server/command_line.h"

#include <charconv>
#include <limits>

namespace kitchen {

// Views a string literal, so it stays valid for the whole run. Flags are matched in
// parseCommandLine independently of this text, so a new option, default or range has to be changed
// in both places.
const std::string_view kUsage = R"(usage: kitchen-server [options]

  --port N               listen on 127.0.0.1:N (default 18090); 0 picks a free port
  --db FILE              the kitchen's SQLite file (default kitchen.db), created and
                         seeded with the demo kitchen when missing
  --provision FILE       write the terminal's [SYSTEM] settings (url, appId, signKey,
                         sCode, sToken, sdateTime) into FILE, mode 0600
  --cert FILE            serve https with the PEM certificate in FILE (the server's
                         certificate first, then any intermediate ones); needs --key
  --key FILE             the certificate's PEM private key (unencrypted); needs --cert
  --print-code           print the demo authorisation code
  --simulate SECONDS     every SECONDS, change some make counts and switch one device
                         on- or offline
  --delay METHOD=MS      answer METHOD only after MS milliseconds
  --fail METHOD=CODE     answer METHOD with the code CODE instead of running it
  --broken METHOD        run METHOD but send only the first half of its reply
  --blackhole METHOD     read METHOD's requests and neither run nor answer them: the
                         connection stays open and silent until the client hangs up
                         or the server stops
  --trickle METHOD       answer METHOD with the usual headers and Content-Length, then
                         send the body one byte a second
  --pad METHOD=MB        pad METHOD's reply to MB MiB (1 to 1024) with a member "pad"
                         of private_response
  --stations N           answer korvanthel.devices.list with N stations (1 to 100000),
                         S0 to S<N-1>, each with the devices of the first station
  --short korvanthel.dishs.list
                         answer it with a dish count one more than the dishes it sends
  --help                 show this text

  --admin                take the admin request below

METHOD is a full method name, such as korvanthel.devices.list; each switch may be given
more than once. With --admin the fault switches can be changed while running: POST a form with
fields delay, fail, broken, blackhole, trickle, pad, stations, short (values as above) or
clear (METHOD, or * for all) to /__admin; the reply counts the calls served per method
("served") and gives the length of the last trickled exchange that ended, from the
request's arrival to its end or the client hanging up ("trickled_ms", 0 before any).

Prints "listening on http://127.0.0.1:<port>/" (https with --cert and --key) once it
serves (after writing the provisioning file and the code); stops on SIGINT or SIGTERM.
Writes one line per request to stderr: the method, "ok", the code it answered or "no
answer", the fault switches applied, and the time taken. A certificate or key that
cannot be used is an error (exit code 1); the server never falls back to http.
)";

namespace {

int wholeNumber(std::string_view flag, std::string_view text, int min, int max) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars skips no spaces, accepts no plus sign and stops at the first character that does
    // not fit. "80x" is therefore caught by the end pointer, while an empty text or an overflow is
    // caught by ec. The error code must be looked at because value is left at 0 on failure, which
    // can lie within the range, as it does for --port.
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        throw UsageError(std::string(flag) + " takes a whole number from " + std::to_string(min) +
                         " to " + std::to_string(max));
    }
    return value;
}

}  // namespace

// Expects the arguments without the program name, since args[0] is already read as a flag. A plain
// option given twice keeps its last value, while fault switches add up. --help does not end the
// walk, so a mistake elsewhere on the line still throws.
Options parseCommandLine(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Moves i on to the value, so the loop's own step then passes it; call it once per option.
        // The next argument is taken as it stands, even if it looks like a flag: "--db --admin"
        // names a file "--admin". The reference flag was bound before and still means the option.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw UsageError(flag + " needs a value");
            }
            return args[++i];
        };
        const auto fault = [&](FaultChange::Kind kind) {
            // Fetched outside the try block, so the error for a missing value passes through as it
            // is. Only an invalid_argument from the parser is reworded, with the flag put in
            // front.
            const std::string& setting = value();
            try {
                options.faults.push_back(parseFaultChange(kind, setting));
            } catch (const std::invalid_argument& e) {
                throw UsageError(flag + ": " + e.what());
            }
        };
        if (flag == "--port") {
            options.port = wholeNumber(flag, value(), 0, 65535);
        } else if (flag == "--db") {
            options.dbPath = value();
        } else if (flag == "--provision") {
            options.provisionPath = value();
        } else if (flag == "--cert") {
            options.certPath = value();
        } else if (flag == "--key") {
            options.keyPath = value();
        } else if (flag == "--print-code") {
            options.printCode = true;
        } else if (flag == "--simulate") {
            options.simulateSeconds =
                wholeNumber(flag, value(), 1, std::numeric_limits<int>::max());
        } else if (flag == "--delay") {
            fault(FaultChange::Kind::Delay);
        } else if (flag == "--fail") {
            fault(FaultChange::Kind::Fail);
        } else if (flag == "--broken") {
            fault(FaultChange::Kind::Broken);
        } else if (flag == "--blackhole") {
            fault(FaultChange::Kind::Blackhole);
        } else if (flag == "--trickle") {
            fault(FaultChange::Kind::Trickle);
        } else if (flag == "--pad") {
            fault(FaultChange::Kind::Pad);
        } else if (flag == "--stations") {
            fault(FaultChange::Kind::Stations);
        } else if (flag == "--short") {
            fault(FaultChange::Kind::Short);
        } else if (flag == "--admin") {
            options.admin = true;
        } else if (flag == "--help" || flag == "-h") {
            options.help = true;
        } else {
            throw UsageError("unknown option " + flag);
        }
    }
    // value() accepts an empty argument, so an explicit --db "" gets this far and is refused here.
    if (options.dbPath.empty()) {
        throw UsageError("--db needs a file name");
    }
    // Compares whether each path is empty, so one without the other is refused and neither is
    // fine. This has to wait until the walk is over, because the two may come in either order.
    if (options.certPath.empty() != options.keyPath.empty()) {
        throw UsageError("--cert and --key go together, each with a file name");
    }
    return options;
}

}  // namespace kitchen
