// Control identifiers of the dialog engine's test template.
// SPDX-License-Identifier: MIT
#pragma once

#define IDD_ENGINE 101
#define IDD_EXTENDED 102
#define IDD_CANCEL 103

#define IDC_EDIT 1000
#define IDC_MIRROR 1001
#define IDC_LABEL 1002
#define IDC_SORTED 1003
#define IDC_LIST 1004
#define IDC_CHECK 1005
#define IDC_SOLO_A 1006
#define IDC_SOLO_B 1007
#define IDC_PAIR_A 1008
#define IDC_PAIR_B 1009
#define IDC_PUSH 1010
#define IDC_PLAIN 1011
#define IDC_BIT 1012
