#pragma once

#include "server/uVar.h"

namespace safety {

// Two complete sets of the saved run parameters; the second makes a longer file, so that a
// save cut short shows as a size between the two.
inline const TRunPara kFirstSet{"code-1111", "token-aaaa", "2027-01-01 08:00:00",
                                "app-7",     "key-7",      "http://127.0.0.1:8080/api"};
inline const TRunPara kSecondSet{"code-22222222",
                                 "token-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                                 "2028-12-31 23:59:59",
                                 "app-7",
                                 "key-7",
                                 "http://127.0.0.1:9090/kitchen/terminal/api?station=all"};

}  // namespace safety
