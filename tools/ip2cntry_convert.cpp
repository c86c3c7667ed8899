// ip2cntry_convert TEXT OUTPUT: builds the IP-to-country database from the text form of Debian's
// tor-geoipdb data. The output is written to a temporary file beside it and renamed into place.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "Ip2CountryConverter.h"

// Exits with 2 for wrong usage, 1 for any reported failure and 0 once the output is in place.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: ip2cntry_convert GEOIP-TEXT OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "ip2cntry_convert: cannot open " << argv[1] << "\n";
        return 1;
    }
    std::vector<ip2cntry::TextRange> ranges;
    ip2cntry::ConvertStats stats;
    std::string error, bytes;
    // The build runs only if reading succeeded, so error holds the message of whichever step
    // failed.
    if (!ip2cntry::ReadTextRanges(in, ranges, stats.linesRead, error) ||
        !ip2cntry::BuildDatabase(std::move(ranges), bytes, stats, error)) {
        std::cerr << "ip2cntry_convert: " << argv[1] << ": " << error << "\n";
        return 1;
    }
    // BuildDatabase accepts an empty list, so this check keeps an existing output from being
    // replaced by a database without records.
    if (stats.recordsWritten == 0) {
        std::cerr << "ip2cntry_convert: " << argv[1] << " holds no usable range\n";
        return 1;
    }
    // Being in the same directory keeps the rename within one file system.
    const std::string out = argv[2], temp = out + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.flush();
        // The flush brings buffered write errors to light before this test, which also catches a
        // failed open. Leaving the block closes the file before it is renamed.
        if (!file) {
            std::cerr << "ip2cntry_convert: cannot write " << temp << "\n";
            std::remove(temp.c_str());
            return 1;
        }
    }
    if (std::rename(temp.c_str(), out.c_str()) != 0) {
        std::cerr << "ip2cntry_convert: cannot rename " << temp << " to " << out << "\n";
        std::remove(temp.c_str());
        return 1;
    }
    size_t dropped = 0;
    // Sums source ranges, not addresses or distinct codes.
    for (const auto& [code, n] : stats.dropped) dropped += n;
    std::cout << "ip2cntry.dat: " << stats.recordsWritten << " ranges, " << stats.codes << " countries ("
              << stats.rangesKept << " source ranges kept, " << dropped
              << " without a known country left out)\n";
    return 0;
}
