#pragma once

// The musical part a MIDI file carries, as its name and folders say it, and the
// metadata of a MIDI file before its notes are looked at.

#include "meta/name_metadata.hpp"
#include "meta/resolved_metadata.hpp"

namespace vesk::midi {

// The first word that names a part decides it ("Chords", "Arp", "Bass", "Melody",
// "Drums"); whole, lower-case words only, so "basslines" counts and "bassy" does not.
// Kind MIDI; the name's tempo and tags; a root note alone is read as its major key.
meta::ResolvedMetadata midi_part_from_name(const meta::NameMetadata& name);

}  // namespace vesk::midi
