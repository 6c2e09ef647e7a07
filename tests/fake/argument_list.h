// A command line for the tests: arguments in the platform's characters, kept alive while the
// settings point into them, laid out as the platforms hand them to the entry point.
#pragma once

#include <string>
#include <vector>

#include "settings/settings.h"

struct ArgumentList {
    std::vector<std::basic_string<ArgChar>> texts;
    std::vector<ArgChar*> pointers;

    explicit ArgumentList(const std::vector<std::string>& arguments) {
        texts.emplace_back();  // position 0: the tool's own name
        for (char c : std::string("quorvel")) {
            texts.back() += static_cast<ArgChar>(c);
        }
        for (const std::string& argument : arguments) {
            texts.emplace_back();
            for (char c : argument) {
                texts.back() += static_cast<ArgChar>(static_cast<unsigned char>(c));
            }
        }
        for (auto& text : texts) {
            pointers.push_back(text.data());
        }
        pointers.push_back(nullptr);  // as the platforms hand it over
    }
    int count() const { return static_cast<int>(texts.size()); }
};
