// GoogleTest entry for the window tests: the application object is the program's own,
// so its event guard is part of what is tested.
#include "ui/app/application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qvl::ui::QVLApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
