#include "driver/driver.h"

int main(int argc, char** argv) { return kelvrep::kelvrep_main(argc, argv, kelvrep::Io{}); }
