/* The shared module holds the core whole; see exports/KLEVIR01.map. */
