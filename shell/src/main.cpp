/*
 * Runs vesko_converter::main and ends with status 0 once it returns.
 */
#include "app.h"

int main() { vesko_converter::main(); }
