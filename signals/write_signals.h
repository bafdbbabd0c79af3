#pragma once
// While a WriteSignalsIgnored lives, SIGPIPE and SIGXFSZ are ignored, so that a write into a
// pipe whose reader has gone, or past the file-size limit (ulimit -f), fails with EPIPE or
// EFBIG and can be reported, instead of ending the program without a word and leaving a
// broken file behind. The dispositions found are put back when it goes.
#include <csignal>

namespace signals {

class WriteSignalsIgnored {
public:
    WriteSignalsIgnored();
    ~WriteSignalsIgnored();
    WriteSignalsIgnored(const WriteSignalsIgnored&) = delete;
    WriteSignalsIgnored& operator=(const WriteSignalsIgnored&) = delete;

private:
    struct sigaction previous_pipe_ {};
    struct sigaction previous_file_size_ {};
};

}  // namespace signals
