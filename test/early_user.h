// Results computed while the program's static objects are initialised.
#ifndef LINK_TEST_EARLY_USER_H_
#define LINK_TEST_EARLY_USER_H_

#include <string>

extern const std::string earlySha1;
extern const std::string earlyMd5;
extern const std::string earlyUrl;

#endif  // LINK_TEST_EARLY_USER_H_
