--  host.adb: an Ada host of VORN.dll, linked through its import libraries (see "Hosts in other
--  languages" in the guide). Calls all fifteen functions, the decorated three by name and by ordinal,
--  and exits with 0 when every answer was 1 and nothing it passed was written.
with Ada.Command_Line;
with Ada.Text_IO;
with Interfaces.C;
with System;
with VORN;

procedure Host is
   use Interfaces.C;
   use type System.Address;

   Failures : Natural := 0;

   procedure Expect (Answer : int; What : String) is
   begin
      if Answer /= 1 then
         Ada.Text_IO.Put_Line (What & " answered" & int'Image (Answer));
         Failures := Failures + 1;
      end if;
   end Expect;

   Serial_Port : constant VORN.GUID :=
     (16#0000_1101#, 16#0000#, 16#1000#, (16#80#, 16#00#, 16#00#, 16#80#, 16#5F#, 16#9B#, 16#34#, 16#FB#));
   Address  : aliased VORN.Byte_Array := (16#00#, 16#1B#, 16#DC#, 16#0F#, 16#2A#, 16#11#);
   Buffer   : aliased VORN.Byte_Array := (16#B7#, 16#B7#);
   List     : aliased System.Address := Buffer'Address;
   Count    : aliased unsigned_long := 7;
begin
   VORN.BT_Exit;
   Expect (VORN.BT_Init, "BT_Init");
   Expect (VORN.BT_DUN_Dialup, "BT_DUN_Dialup");
   Expect (VORN.BT_DUN_Hangup, "BT_DUN_Hangup");
   Expect (VORN.BT_ListDevicesAsync, "BT_ListDevicesAsync");
   Expect (VORN.BT_OPP_SendFile, "BT_OPP_SendFile");
   Expect (VORN.BT_QueryDevice, "BT_QueryDevice");
   Expect (VORN.BT_QueryRadio, "BT_QueryRadio");
   Expect (VORN.BT_QueryService, "BT_QueryService");
   Expect (VORN.BT_SPP_Connect, "BT_SPP_Connect");
   Expect (VORN.BT_SPP_Disconnect, "BT_SPP_Disconnect");
   Expect (VORN.BT_SPP_SendData, "BT_SPP_SendData");

   Expect (VORN.BT_ListDevices (1, 2, 3, List'Address, Count'Address), "BT_ListDevices");
   Expect (VORN.BT_ListServices (Address'Address, Serial_Port, List'Address, Count'Address), "BT_ListServices");
   Expect (VORN.BT_SPP_RecvData (Buffer'Address, Address'Address, Count'Address), "BT_SPP_RecvData");
   Expect (VORN.ListDevices_By_Ordinal (1, 2, 3, List'Address, Count'Address), "ordinal 1 (BT_ListDevices)");
   Expect (VORN.ListServices_By_Ordinal (Address'Address, Serial_Port, List'Address, Count'Address),
           "ordinal 2 (BT_ListServices)");
   Expect (VORN.SPP_RecvData_By_Ordinal (Buffer'Address, Address'Address, Count'Address),
           "ordinal 3 (BT_SPP_RecvData)");
   VORN.BT_Exit;

   if Count /= 7 or else List /= Buffer'Address or else Buffer (0) /= 16#B7# or else Buffer (1) /= 16#B7# then
      Ada.Text_IO.Put_Line ("a function wrote through a pointer it was given");
      Failures := Failures + 1;
   end if;

   if Failures = 0 then
      Ada.Text_IO.Put_Line ("ada host: every answer was 1");
   else
      Ada.Command_Line.Set_Exit_Status (Ada.Command_Line.Failure);
   end if;
end Host;
