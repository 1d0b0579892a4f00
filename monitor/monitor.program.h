// The settings table and the error-log switch that a program linking the monitor library
// provides, with their defaults. Include it in exactly one file of the program.
#pragma once

#include "monitor.h"

monParam parameter[MON_PARAM_COUNT + 1] = {
    {"job_update_interval", 30},
    {"queue_update_interval", 30},
    {"host_update_interval", 30},
    {"user_update_interval", 30},
    {"resource_update_interval", 30},
    {"rusagepreason_update_interval", 60},
    {"job_maxquery", 500000},
    {"log_duration", 90},
    {"user_data_interval", 6},
    {"license_update_interval", 30},
    {"host_ps_update", 60},
    {"job_index", 1},
    {"purge_interval", 7},
    {nullptr, 0},
};
static_assert(sizeof parameter / sizeof parameter[0] == MON_PARAM_COUNT + 1);

int es_error_log = 1;
