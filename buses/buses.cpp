// The bus layers library: SMBus host transactions and the serial-bus bit engine live beside this file.
