// Where each of a set of needles first stands in a text, found in one pass
// over it, whatever the number of needles: for the kernel log, megabytes
// long, that a search per needle would walk again and again. A needle is
// searched either ignoring the case of ASCII letters or exactly.
//
// Each needle is looked for where a pair of its bytes stands: its rarest
// byte (by text::detail's table of how common bytes are in a kernel log)
// and the rarer of that byte's neighbours. The pass compares sixteen places
// of the text at once against every pair, and a needle is compared whole
// only where its pair stands. A pass can follow a text as it grows (a
// tool's output as it comes), looking at each place once.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace VM::text {

class needle_search {
public:
    struct needle {
        std::string_view text;  // two bytes or more
        bool any_case;
    };
    // The needles' texts must outlive the search.
    explicit needle_search(const std::vector<needle>& needles);

    // Where each needle (in the order given) first stands in `text`; npos
    // where it does not.
    std::vector<std::size_t> first_places(std::string_view text) const;

    // One pass over a text that may still grow: what came before stays as
    // it was.
    class pass {
    public:
        explicit pass(const needle_search& search);
        // Looks at the places of the text so far where every needle fits
        // whole; the rest waits for more text or the end.
        void more(std::string_view text_so_far);
        // The text is whole: looks at what is left, and gives where each
        // needle first stands (npos where it does not).
        const std::vector<std::size_t>& end(std::string_view text);

    private:
        void look_until(std::string_view text, std::size_t limit);
        const needle_search& search_;
        std::vector<std::size_t> first_;
        std::size_t left_;
        std::size_t next_ = 0;  // the first place not yet looked at
    };

private:
    struct anchored {
        needle n;
        std::size_t offset;  // where its pair stands in it
        unsigned char pair[2];
    };
    std::vector<anchored> needles_;
    std::vector<unsigned short> pairs_;  // the distinct pairs, first byte high
    // The most bytes that a needle takes from where its pair stands on.
    std::size_t tail_ = 2;
};

}  // namespace VM::text
