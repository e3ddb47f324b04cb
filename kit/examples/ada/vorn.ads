--  vorn.ads: VORN.dll for Ada hosts (GNAT), the fifteen functions as the kit's header declares them.
--  Every function is cdecl (Convention C). The twelve plain ones take no fixed arguments: a host may
--  pass none. The three decorated ones are reached two ways: by their exported names, spelt as GNU as
--  needs them (quoted, with the "_" every C name gets on 32-bit Windows), through libVORN.dll.a; and
--  by ordinal, through the import library made from vorn-ordinals.def, for tools that cannot write
--  "?" or "@" in a name.
with Interfaces.C;
with System;

package VORN is
   use Interfaces.C;

   --  The plain functions: exported under these names.
   function BT_Init return int with Import, Convention => C, External_Name => "BT_Init";
   procedure BT_Exit with Import, Convention => C, External_Name => "BT_Exit";
   function BT_DUN_Dialup return int with Import, Convention => C, External_Name => "BT_DUN_Dialup";
   function BT_DUN_Hangup return int with Import, Convention => C, External_Name => "BT_DUN_Hangup";
   function BT_ListDevicesAsync return int
     with Import, Convention => C, External_Name => "BT_ListDevicesAsync";
   function BT_OPP_SendFile return int with Import, Convention => C, External_Name => "BT_OPP_SendFile";
   function BT_QueryDevice return int with Import, Convention => C, External_Name => "BT_QueryDevice";
   function BT_QueryRadio return int with Import, Convention => C, External_Name => "BT_QueryRadio";
   function BT_QueryService return int with Import, Convention => C, External_Name => "BT_QueryService";
   function BT_SPP_Connect return int with Import, Convention => C, External_Name => "BT_SPP_Connect";
   function BT_SPP_Disconnect return int
     with Import, Convention => C, External_Name => "BT_SPP_Disconnect";
   function BT_SPP_SendData return int with Import, Convention => C, External_Name => "BT_SPP_SendData";

   --  The types of the decorated functions' parameters: every pointer a System.Address. A GUID is
   --  passed by value: C_Pass_By_Copy, since Ada passes a record of Convention C by reference.
   type Byte_Array is array (size_t range <>) of aliased unsigned_char with Convention => C;
   type GUID is record
      Data1 : unsigned_long;
      Data2 : unsigned_short;
      Data3 : unsigned_short;
      Data4 : Byte_Array (0 .. 7);
   end record with Convention => C_Pass_By_Copy;

   --  Ordinal 1: int BT_ListDevices(unsigned long, unsigned long, unsigned long,
   --  struct BT_DEVICE_INFO **, unsigned long *).
   function BT_ListDevices
     (Flags, Timeout, Limit : unsigned_long; Devices, Count : System.Address) return int
     with Import, Convention => C,
          Link_Name => """_?BT_ListDevices@@YAHKKKPAPAUBT_DEVICE_INFO@@PAK@Z""";
   --  Ordinal 2: int BT_ListServices(const unsigned char *const, GUID, struct BT_SERVICE_INFO **,
   --  unsigned long *).
   function BT_ListServices
     (Address : System.Address; Service : GUID; Services, Count : System.Address) return int
     with Import, Convention => C,
          Link_Name => """_?BT_ListServices@@YAHQBEU_GUID@@PAPAUBT_SERVICE_INFO@@PAK@Z""";
   --  Ordinal 3: int BT_SPP_RecvData(void *, const unsigned char *, unsigned long *).
   function BT_SPP_RecvData (Buffer, Address, Count : System.Address) return int
     with Import, Convention => C, Link_Name => """_?BT_SPP_RecvData@@YAHPAXPBEPAK@Z""";

   --  The same three by ordinal, under names any tool can write (see vorn-ordinals.def).
   function ListDevices_By_Ordinal
     (Flags, Timeout, Limit : unsigned_long; Devices, Count : System.Address) return int
     with Import, Convention => C, External_Name => "VORN_Ordinal_1";
   function ListServices_By_Ordinal
     (Address : System.Address; Service : GUID; Services, Count : System.Address) return int
     with Import, Convention => C, External_Name => "VORN_Ordinal_2";
   function SPP_RecvData_By_Ordinal (Buffer, Address, Count : System.Address) return int
     with Import, Convention => C, External_Name => "VORN_Ordinal_3";
end VORN;
