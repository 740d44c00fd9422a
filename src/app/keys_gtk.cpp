// GDK key events onto the keyboard's decisions (input/keyboard.h), as the Win32 program's key
// messages reach them:
//
//   Win32 message             here                                  keyboard.h
//   WM_CHAR, first press      press of a key that types a byte,     handleKeyByte(TYPED)
//                             not a repeat, Alt up
//   WM_KEYDOWN (repeats too)  any press, Alt up                     handleKeyDown(virtual key)
//   WM_SYSKEYUP               release while Alt is down (F10 too),  handleAltKey(virtual key)
//                             and Alt released alone
//   WM_KEYUP                  any other release, and Alt released   handleAltRelease(key)
//                             after another key
//
// A press of a key that is already down is a repeat (the X server repeats presses only).
// Every key event stops here: GTK's own meanings (F10 opening the menu bar, Alt showing
// mnemonics) never happen, so F10 does what it does in the Win32 program: nothing.
#include <gdk/gdkkeysyms.h>

#include <set>

#include "app/platform_gtk.h"
#include "input/keyboard.h"

namespace {

// A GDK key and the virtual-key code the Win32 program gets for it.
struct KeyMapping {
  guint keyval;
  uint32_t key;
};

// Keys whose code is not their character. Letters and digits are mapped by rule (their upper
// case character, as VK_A..VK_Z and VK_0..VK_9 are). The keypad digits give the numpad codes
// whatever the Num Lock state, so that Alt codes work with it off too; without Alt the keypad
// keys of Num Lock off keep their cursor meanings.
const KeyMapping kKeyTable[] = {
    {GDK_KEY_BackSpace, 8},      {GDK_KEY_Tab, 9},            {GDK_KEY_ISO_Left_Tab, 9},
    {GDK_KEY_Return, 13},        {GDK_KEY_KP_Enter, 13},      {GDK_KEY_Shift_L, 16},
    {GDK_KEY_Shift_R, 16},       {GDK_KEY_Control_L, 17},     {GDK_KEY_Control_R, 17},
    {GDK_KEY_Alt_L, kKeyAlt},    {GDK_KEY_Alt_R, kKeyAlt},    {GDK_KEY_Meta_L, kKeyAlt},
    {GDK_KEY_Meta_R, kKeyAlt},
    {GDK_KEY_Pause, 19},         {GDK_KEY_Caps_Lock, 20},     {GDK_KEY_Escape, 27},
    {GDK_KEY_space, kKeySpace},  {GDK_KEY_Page_Up, 33},       {GDK_KEY_Page_Down, 34},
    {GDK_KEY_End, kKeyEnd},      {GDK_KEY_Home, kKeyHome},    {GDK_KEY_Left, kKeyLeft},
    {GDK_KEY_Up, kKeyUp},        {GDK_KEY_Right, kKeyRight},  {GDK_KEY_Down, kKeyDown},
    {GDK_KEY_Insert, 45},        {GDK_KEY_Delete, kKeyDelete},
    {GDK_KEY_KP_End, kKeyEnd},   {GDK_KEY_KP_Home, kKeyHome}, {GDK_KEY_KP_Left, kKeyLeft},
    {GDK_KEY_KP_Up, kKeyUp},     {GDK_KEY_KP_Right, kKeyRight}, {GDK_KEY_KP_Down, kKeyDown},
    {GDK_KEY_KP_Delete, kKeyDelete}, {GDK_KEY_KP_Insert, 45}, {GDK_KEY_KP_Page_Up, 33},
    {GDK_KEY_KP_Page_Down, 34},  {GDK_KEY_KP_Begin, 12},
    {GDK_KEY_KP_Multiply, 106},  {GDK_KEY_KP_Add, 107},       {GDK_KEY_KP_Subtract, 109},
    {GDK_KEY_KP_Decimal, 110},   {GDK_KEY_KP_Divide, 111},
    {GDK_KEY_F1, kKeyF1},        {GDK_KEY_F2, kKeyF1 + 1},    {GDK_KEY_F3, kKeyF1 + 2},
    {GDK_KEY_F4, kKeyF1 + 3},    {GDK_KEY_F5, kKeyF1 + 4},    {GDK_KEY_F6, kKeyF1 + 5},
    {GDK_KEY_F7, kKeyF1 + 6},    {GDK_KEY_F8, kKeyF1 + 7},    {GDK_KEY_F9, kKeyF9},
    {GDK_KEY_F10, 121},          {GDK_KEY_F11, 122},          {GDK_KEY_F12, 123},
};

// The keypad's digit keys, by the keysym of either Num Lock state, in digit order 0..9.
const guint kKeypadDigits[2][10] = {
    {GDK_KEY_KP_0, GDK_KEY_KP_1, GDK_KEY_KP_2, GDK_KEY_KP_3, GDK_KEY_KP_4, GDK_KEY_KP_5,
     GDK_KEY_KP_6, GDK_KEY_KP_7, GDK_KEY_KP_8, GDK_KEY_KP_9},
    {GDK_KEY_KP_Insert, GDK_KEY_KP_End, GDK_KEY_KP_Down, GDK_KEY_KP_Page_Down, GDK_KEY_KP_Left,
     GDK_KEY_KP_Begin, GDK_KEY_KP_Right, GDK_KEY_KP_Home, GDK_KEY_KP_Up, GDK_KEY_KP_Page_Up},
};

int keypadDigit(guint keyval) {
  for (int set = 0; set < 2; ++set)
    for (int digit = 0; digit < 10; ++digit)
      if (kKeypadDigits[set][digit] == keyval) return digit;
  return -1;
}

// The virtual-key code of a key event; 0 for a key the Win32 program has no code for.
uint32_t virtualKey(guint keyval, bool altDown) {
  int digit = keypadDigit(keyval);
  if (digit >= 0 && (altDown || keyval <= GDK_KEY_KP_9))
    return kKeyNumpad0 + static_cast<uint32_t>(digit);
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return keyval - GDK_KEY_a + 'A';
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return keyval;
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return keyval;
  for (const KeyMapping& mapping : kKeyTable)
    if (mapping.keyval == keyval) return mapping.key;
  return 0;
}

// The byte a press types, as WM_CHAR carries it; -1 for a key that types nothing. The control
// keys type their control codes, Ctrl with a letter its code 1..26, other characters their
// Latin-1 value (characters beyond it type nothing).
int typedByte(const GdkEventKey* event) {
  switch (event->keyval) {
    case GDK_KEY_BackSpace: return 8;
    case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: return 9;
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: return 13;
    case GDK_KEY_Escape: return 27;
    default: break;
  }
  guint32 character = gdk_keyval_to_unicode(event->keyval);
  if (character == 0) return -1;
  if (event->state & GDK_CONTROL_MASK) {
    if (character >= 'a' && character <= 'z') return static_cast<int>(character - 'a' + 1);
    if (character >= '@' && character <= '_') return static_cast<int>(character - '@');
  }
  if (character == 127 || character > 255) return -1;
  return static_cast<int>(character);
}

bool isAltKey(guint keyval) {
  return keyval == GDK_KEY_Alt_L || keyval == GDK_KEY_Alt_R || keyval == GDK_KEY_Meta_L ||
         keyval == GDK_KEY_Meta_R;
}

std::set<guint16> keysDown;  // hardware key codes pressed and not yet released
bool altDown = false;
bool altAlone = false;       // Alt went down and no other key since

}  // namespace

void forgetKeys() {
  // Keys let go while another window had the focus (a message box opened by Alt+L takes the
  // release of Alt) are not down any more.
  keysDown.clear();
  altDown = false;
  altAlone = false;
}

gboolean handleKeyPress(GdkEventKey* event) {
  bool repeat = !keysDown.insert(event->hardware_keycode).second;
  if (isAltKey(event->keyval)) {
    if (!repeat) {
      altDown = true;
      altAlone = true;
    }
    return TRUE;
  }
  altAlone = false;
  // Alt let go while another window had the keys (a message box that Alt+L opened).
  if (altDown && !(event->state & GDK_MOD1_MASK)) altDown = false;
  // With Alt down the Win32 program gets WM_SYSKEYDOWN: no character and no WM_KEYDOWN. F10
  // is a system key as well.
  if (altDown || event->keyval == GDK_KEY_F10) return TRUE;
  uint32_t key = virtualKey(event->keyval, false);
  // WM_KEYDOWN comes before WM_CHAR.
  if (key != 0) handleKeyDown(key);
  if (programEnded()) return TRUE;
  int byte = repeat ? -1 : typedByte(event);
  if (byte >= 0) handleKeyByte(mainWindow, static_cast<uint8_t>(byte), TYPED);
  return TRUE;
}

gboolean handleKeyRelease(GdkEventKey* event) {
  keysDown.erase(event->hardware_keycode);
  if (isAltKey(event->keyval)) {
    bool alone = altAlone;
    // The press went to another window: this release is not the end of an Alt code here.
    if (!altDown) return TRUE;
    altDown = false;
    altAlone = false;
    // Alt let go on its own is a system key; after another key it is a key release.
    if (alone) {
      handleAltKey(kKeyAlt);
    } else {
      handleAltRelease(mainWindow, kKeyAlt);
    }
    return TRUE;
  }
  if (altDown && !(event->state & GDK_MOD1_MASK)) altDown = false;
  uint32_t key = virtualKey(event->keyval, altDown);
  if (altDown || event->keyval == GDK_KEY_F10) {
    handleAltKey(key);
  } else {
    handleAltRelease(mainWindow, key);
  }
  return TRUE;
}
