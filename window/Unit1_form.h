/*
 * Lays the main window out as compile-time data. Each entry pairs a pointer to a TForm1 field with
 * that component's settings, and a button's entry also names its click handler. The TForm1
 * constructor hands TFORM1 to ReadDescription. The fields start as null and the handlers use Memo1
 * and the dialogs without a check, so those entries must stay for as long as the handlers use
 * them.
 */
#pragma once
// TFORM1, the main window's form description: every setting of the window and
// its components, in creation order. Both backends build the window from it.

#include <array>
#include <string_view>

#include "platform/form_description.h"
#include "window/Unit1.h"

namespace unit1 {

// Ordinary memo text, not a hint: Button2Click saves whatever the memo's lines hold, this one
// included if the user leaves it there.
inline constexpr std::array<std::u16string_view, 1> kMemo1Lines{u"Сюда можно вставить код плагина"};

// The array's size must grow with the list, as an eighth entry does not compile while it says 7.
// Positions are fixed numbers: Memo1 starts at 8 and is 495 wide, so it ends at 503, where Button2
// (336 + 167) and Button3 (424 + 79) end too. TabOrder runs on its own count, which skips the
// image and the dialogs.
inline constexpr std::array<TComponentDescription<TForm1>, 7> kComponents{{
    TImageDescription<TForm1>{&TForm1::Image1,
                              {.Name = "Image1", .Bounds = {-8, -8, 633, 348}, .Picture = "BACKGROUND"}},
    TButtonDescription<TForm1>{
        &TForm1::Button1,
        {.Name = "Button1", .Bounds = {8, 8, 89, 25}, .Caption = u"Открыть", .TabOrder = 0},
        &TForm1::Button1Click},
    TButtonDescription<TForm1>{&TForm1::Button2,
                               {.Name = "Button2",
                                .Bounds = {336, 8, 167, 25},
                                .Caption = u"Перекодировать и сохранить",
                                .TabOrder = 1},
                               &TForm1::Button2Click},
    TMemoDescription<TForm1>{&TForm1::Memo1,
                             {.Name = "Memo1",
                              .Bounds = {8, 160, 495, 122},
                              .Lines = kMemo1Lines,
                              .TabOrder = 2,
                              .ScrollBars = TScrollStyle::ssVertical,
                              .WordWrap = true,
                              .WantReturns = true,
                              .WantTabs = false,
                              .ReadOnly = false,
                              .MaxLength = 0}},
    TButtonDescription<TForm1>{
        &TForm1::Button3,
        {.Name = "Button3", .Bounds = {424, 129, 79, 25}, .Caption = u"TALVIRO", .TabOrder = 3},
        &TForm1::Button3Click},
    TSaveDialogDescription<TForm1>{
        &TForm1::SaveDialog1, {.Name = "SaveDialog1", .Filter = u"SmallScripts|*.sma;", .FilterIndex = 1}},
    TOpenDialogDescription<TForm1>{
        &TForm1::OpenDialog1,
        {.Name = "OpenDialog1", .Filter = u"SmallFiles|*.sma;|TextFiles|*.txt;", .FilterIndex = 1}},
}};

}  // namespace unit1

// The client size follows from the bounds above: 8 + 495 leaves a margin of 8 in 511, and 160 +
// 122 leaves 8 in 290. The single border and the absence of a maximize button suit a layout that
// does not stretch. FormDropFiles takes the first name unchecked, so it must be called with at
// least one.
inline constexpr TFormDescription<TForm1> TFORM1{
    .Properties = {.Name = "Form1",
                   .Caption = u"Quorvane",
                   .ClientWidth = 511,
                   .ClientHeight = 290,
                   .BorderStyle = TBorderStyle::bsSingle,
                   .BorderIcons = biSystemMenu | biMinimize,
                   .Color = TColor::clBtnFace,
                   .Font = {.Name = u"Segoe UI", .Height = 11},
                   .PixelsPerInch = 96,
                   .TextHeight = 13,
                   .Icon = "MAINICON"},
    .Components = unit1::kComponents,
    .OnDropFiles = &TForm1::FormDropFiles,
};
