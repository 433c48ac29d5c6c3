/*
 * Writes and flushes each line under one mutex, so lines from different threads never mix and a
 * script reading a pipe gets them at once.
 */
#include "app/cast_cli/line_printer.h"

namespace nimbrel::cast_cli {

LinePrinter::LinePrinter(std::FILE* out) : out_(out), start_(std::chrono::steady_clock::now()) {}

void LinePrinter::Print(std::string_view line) {
    // Taken before the lock, so waiting for another thread's line does not add to the printed
    // time.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    std::lock_guard lock(mutex_);
    std::fprintf(out_, "[%8.3f] %.*s\n", elapsed.count(), static_cast<int>(line.size()),
                 line.data());
    std::fflush(out_);
}

void LinePrinter::PrintRaw(std::string_view line) {
    std::lock_guard lock(mutex_);
    std::fprintf(out_, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(out_);
}

}  // namespace nimbrel::cast_cli
