// Identifiers of the tuner's dialog template 101 and its controls, read by zanrik.rc and by the program.
// SPDX-License-Identifier: MIT
//
// Plain #defines: the resource compiler takes only the preprocessor lines of a header.
#pragma once

#define IDD_TUNER 101

// The bit labels, left to right: bit 7 first, " BIT0" last.
#define IDC_BIT7_LABEL 1000
#define IDC_BIT6_LABEL 1001
#define IDC_BIT5_LABEL 1002
#define IDC_BIT4_LABEL 1003
#define IDC_BIT3_LABEL 1004
#define IDC_BIT2_LABEL 1005
#define IDC_BIT1_LABEL 1006
#define IDC_BIT0_LABEL 1021
// The bit boxes: IDC_BIT0_BOX + n shows bit n.
#define IDC_BIT0_BOX 1007
#define IDC_BIT1_BOX 1008
#define IDC_BIT2_BOX 1009
#define IDC_BIT3_BOX 1010
#define IDC_BIT4_BOX 1011
#define IDC_BIT5_BOX 1012
#define IDC_BIT6_BOX 1013
#define IDC_BIT7_BOX 1014

#define IDC_GROUP_LABEL 1015
#define IDC_GROUP_LIST 1016
#define IDC_INDEX_LABEL 1017
#define IDC_INDEX_LIST 1018
#define IDC_DECIMAL_VALUE 1019
#define IDC_VALUE_LABEL 1020
#define IDC_HEX_VALUE 1022
#define IDC_TEST_BOX 1023
#define IDC_SMBUS_BASE_EDIT 1024

// MMIO fields: in the template, not used by the program.
#define IDC_MMIO_INDEX_LABEL 1025
#define IDC_MMIO_INDEX_EDIT 1026
#define IDC_MMIO_VALUE_LABEL 1027
#define IDC_MMIO_VALUE_EDIT 1032

// Overlay window 1.
#define IDC_H_POSITION_EDIT 1028
#define IDC_V_POSITION_EDIT 1029
#define IDC_H_POSITION_LABEL 1030
#define IDC_V_POSITION_LABEL 1031
#define IDC_H_MINUS 1034
#define IDC_H_PLUS 1035
#define IDC_V_MINUS 1036
#define IDC_V_PLUS 1037
#define IDC_OVERLAY_TITLE 1038
#define IDC_OVERLAY_SUBTITLE 1039
