#include "Utils.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace Utils {

void trim(std::string& text, std::string chars) {
  const std::size_t last = text.find_last_not_of(chars);
  if (last == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(last + 1);
  text.erase(0, text.find_first_not_of(chars));
}

int splitToStr(char* text, std::vector<std::string>& tokens, const char* delims) {
  tokens.clear();
  for (char* token = std::strtok(text, delims); token != nullptr;
       token = std::strtok(nullptr, delims)) {
    tokens.emplace_back(token);
  }
  return static_cast<int>(tokens.size());
}

int splitToStr(const std::string& text, std::vector<std::string>& tokens, std::string delims) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  return splitToStr(copy.data(), tokens, delims.c_str());
}

int splitToFloat(const std::string& text, FloatVec& values, std::string delims) {
  values.clear();
  std::vector<std::string> tokens;
  splitToStr(text, tokens, delims);
  for (const std::string& token : tokens) {
    values.push_back(static_cast<float>(std::atof(token.c_str())));
  }
  return static_cast<int>(tokens.size());
}

bool fileExists(std::string name) {
  struct stat status;
  return stat(name.c_str(), &status) == 0;
}

}  // namespace Utils
