#pragma once

// The dishes the benches' generated replies draw from.

#include <array>

namespace bench {

struct Dish {
    const char* name;
    double price;
};

// Thirteen dishes with distinct prices, so that shifting a device by five of them changes its dish
// code, dish name and price all at once.
constexpr std::array<Dish, 13> kDishes{{
    {"宫保鸡丁", 28.5},
    {"鱼香肉丝", 26},
    {"麻婆豆腐", 18},
    {"回锅肉", 32},
    {"红烧排骨", 45.5},
    {"糖醋里脊", 36},
    {"水煮牛肉", 52},
    {"清蒸鲈鱼", 68},
    {"干煸四季豆", 22},
    {"地三鲜", 19.5},
    {"京酱肉丝", 29},
    {"梅菜扣肉", 38.5},
    {"酸菜鱼", 58},
}};

}  // namespace bench
