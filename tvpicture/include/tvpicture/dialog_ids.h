// Identifiers of the "Tv Tuner" dialog template 101 and its controls, read by tvpicture.rc and by the program.
// SPDX-License-Identifier: MIT
//
// Plain #defines: the resource compiler takes only the preprocessor lines of a header. Each
// radio group's identifiers are consecutive: the field a button writes is its identifier
// minus the group's first.
#pragma once

#define IDD_TV_TUNER 101

// Which value Increase and Decrease change, and where each value is shown.
#define IDC_BLACK_LEVEL_BUTTON 1000
#define IDC_CONTRAST_BUTTON 1001
#define IDC_H_POSITION_BUTTON 1002
#define IDC_V_POSITION_BUTTON 1003
#define IDC_ACTIVE_AREA_BUTTON 1004
#define IDC_DECREASE 1005
#define IDC_INCREASE 1006
#define IDC_H_POSITION_DISPLAY 1008
#define IDC_V_POSITION_DISPLAY 1009
#define IDC_ACTIVE_AREA_DISPLAY 1010
#define IDC_BLACK_LEVEL_DISPLAY 1011
#define IDC_CONTRAST_DISPLAY 1012

// The step, in the "Scale" frame.
#define IDC_SCALE_FRAME 1014
#define IDC_STEP1 1015
#define IDC_STEP5 1016
#define IDC_STEP10 1017

#define IDC_DEFAULT 1018
#define IDC_SAVE 1019

#define IDC_CHROMA_BANDWIDTH_LOW 1021
#define IDC_CHROMA_BANDWIDTH_MEDIUM 1022
#define IDC_CHROMA_BANDWIDTH_MED_HIGH 1023
#define IDC_CHROMA_BANDWIDTH_HIGH 1024
#define IDC_CHROMA_BANDWIDTH_FRAME 1026
#define IDC_LUMA_BANDWIDTH_LOW 1027
#define IDC_LUMA_BANDWIDTH_HIGH 1028
#define IDC_LUMA_BANDWIDTH_FRAME 1029
#define IDC_CHROMA_FLICKER_MINIMAL 1030
#define IDC_CHROMA_FLICKER_SLIGHT 1031
#define IDC_CHROMA_FLICKER_MAXIMUM 1032
#define IDC_CHROMA_FLICKER_DOTCRAWL 1033
#define IDC_CHROMA_FLICKER_FRAME 1034
#define IDC_LUMA_FLICKER_MINIMAL 1035
#define IDC_LUMA_FLICKER_SLIGHT 1036
#define IDC_LUMA_FLICKER_MAXIMUM 1037
#define IDC_LUMA_FLICKER_INVALID 1038
#define IDC_LUMA_FLICKER_FRAME 1039
// The text enhancement identifiers run against the screen order: "Minimal" is on top.
#define IDC_TEXT_ENHANCEMENT_MAXIMUM 1040
#define IDC_TEXT_ENHANCEMENT_SLIGHT 1041
#define IDC_TEXT_ENHANCEMENT_MINIMAL 1042
#define IDC_TEXT_ENHANCEMENT_INVALID 1043
#define IDC_TEXT_ENHANCEMENT_FRAME 1044
