// Prints the embedded pages as the program carries them: one line per asset with its Brotli and
// original size, then the totals.

#include <cstdio>

#include "desktop/assets.h"

int main() {
    std::size_t compressed = 0;
    std::size_t original = 0;
    for (const auto& asset : qh::desktop::embedded_assets()) {
        std::printf("%-40.*s %10zu %10zu\n", static_cast<int>(asset.path.size()), asset.path.data(), asset.size,
                    asset.original_size);
        compressed += asset.size;
        original += asset.original_size;
    }
    std::printf("total %zu %zu\n", compressed, original);
    return 0;
}
